#pragma once

#include <optional>

#include "tui/cell_grid.h"
#include "tui/event.h"

namespace tui {

/// The seam between the toolkit and a terminal. The real backend lives in term/; tests use a
/// fake that records frames and replays scripted events.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual Size size() const = 0;
  /// Shows the frame (and its cursor) on the terminal.
  virtual void present(const CellGrid& frame) = 0;
  /// Blocks until an event arrives or wake() is called; returns nothing when woken.
  virtual std::optional<Event> readEvent() = 0;
  /// Makes a blocked readEvent() return; callable from any thread.
  virtual void wake() = 0;
};

}  // namespace tui

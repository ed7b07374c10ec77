#pragma once

#include <optional>

#include "screen/cell_grid.h"
#include "screen/event.h"

namespace screen {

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
  /// An event that has already arrived (input, a resize, a hang-up), without waiting; nothing
  /// when none has. For a UI thread that is busy outside the loop and still has to notice a
  /// request to quit or redraw.
  virtual std::optional<Event> pollEvent() = 0;
  /// A descriptor that is readable while an event may be waiting for pollEvent() (input, a
  /// resize, a hang-up or a termination signal; wake() too): a UI thread busy outside the loop
  /// waits on it together with what it waits for, and notices a request to quit at once. -1
  /// when the terminal has none (then such a thread asks pollEvent() every few milliseconds).
  virtual int eventFd() const = 0;
  /// Drops the input that arrived and was not read yet (typed while the screen was frozen).
  /// What had begun by then is dropped as the rest of it arrives: a paste up to its end marker,
  /// a sequence once it is complete. Input after that is read as usual.
  virtual void discardInput() = 0;
};

}  // namespace screen

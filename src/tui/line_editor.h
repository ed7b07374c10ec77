#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tui/event.h"

namespace tui {

/// The editing model of a one-line input field: UTF-8 text, a cursor and a selection (byte
/// offsets on character boundaries), a clipboard of its own, undo and redo. Never holds a line
/// break or a tab.
class LineEditor {
 public:
  explicit LineEditor(std::string text = {});

  const std::string& text() const { return text_; }
  /// Replaces the text (not undoable), cursor at the end, no selection.
  void setText(std::string text);
  std::size_t cursor() const { return cursor_; }
  /// Cursor at byte offset pos (moved back to a character boundary), selection dropped.
  void setCursor(std::size_t pos);
  /// The selected byte range [first, second), if any.
  std::optional<std::pair<std::size_t, std::size_t>> selection() const;

  /// Applies an editing key; returns whether the key was an editing key (used).
  bool handleKey(const Key& key);

 private:
  // (members are the implementation's)
  std::string text_;
  std::size_t cursor_ = 0;
};

}  // namespace tui

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/event.h"

namespace tui {

/// The editing model of a one-line input field: UTF-8 text, a cursor and a selection (byte
/// offsets on character boundaries), a clipboard of its own, undo and redo. Never holds a line
/// break, a tab or any other control character, and has no length limit.
///
/// A character here is a code point together with the zero-width marks that follow it: the
/// cursor never stands between a base character and its combining marks, and moving or deleting
/// by one character takes the marks along. A word is a run of letters and digits (ideographs,
/// kana and hangul count as letters); everything else separates words.
///
/// Keys (handleKey returns false for any other key, which is then left to the caller):
/// - a printable character (no Ctrl or Alt) is inserted at the cursor, replacing the selection;
/// - Left/Right: one character; with Ctrl one word (Left: to the start of the word before the
///   cursor; Right: to the end of the word after it); with Shift the selection is extended
///   (Shift with any move below extends too);
/// - Home, Up, PgUp, Ctrl-A, Ctrl-B: to the start; End, PgDn, Ctrl-E, Ctrl-F: to the end;
///   a move without Shift drops the selection and moves from the cursor;
/// - Backspace / Delete (or Ctrl-D): the selection, else one character before / after;
///   Alt+Backspace and Ctrl-W: the selection, else back to the start of the word before the
///   cursor; Ctrl-K: from the cursor to the end; Ctrl-U: everything;
/// - Ctrl-L selects all; Ctrl-Q copies and Ctrl-X cuts the selection into the clipboard;
///   Ctrl-V inserts the clipboard at the cursor, replacing the selection;
/// - Ctrl-Z undoes and Ctrl-Y redoes one group of edits.
/// Enter, Tab, Backtab, Escape, Down and the rest are not editing keys.
///
/// Undo groups: every edit that changes the text records the state before it (text, cursor,
/// selection) as one group and empties the redo list, with one exception: a typed character
/// directly after a typed character joins that group, so one Ctrl-Z takes back a whole run of
/// typing. The run ends with any other key given to handleKey (a move, a deletion, a paste, undo,
/// redo, even a key that is not used), with setCursor, select, setText and insertText, and with
/// endTypingRun (called by a form when the focus leaves the field). Undo returns to
/// the text, cursor and selection from before the group; redo returns to the state that undo
/// left (cursor and selection included). Edits that change nothing are not recorded; setText
/// empties both lists.
class LineEditor {
 public:
  explicit LineEditor(std::string text = {});

  const std::string& text() const { return text_; }
  /// Replaces the text (not undoable; the history is cleared), cursor at the end, no selection.
  /// Line breaks, tabs and other control characters in `text` are dropped; each byte that is not
  /// UTF-8 becomes U+FFFD, so the text is always UTF-8.
  void setText(std::string text);
  std::size_t cursor() const { return cursor_; }
  /// Cursor at byte offset pos (moved back to a character boundary), selection dropped.
  void setCursor(std::size_t pos);
  /// Selects from `anchor` to `cursor` (both moved back to character boundaries); the cursor
  /// ends at `cursor`, so Shift moves go on from there.
  void select(std::size_t anchor, std::size_t cursor);
  /// The selected byte range [first, second), if any.
  std::optional<std::pair<std::size_t, std::size_t>> selection() const;

  /// Ends the current run of typing: the next typed character starts a new undo group.
  void endTypingRun() { typing_ = false; }

  /// Applies an editing key; returns whether the key was an editing key (used).
  bool handleKey(const Key& key);

  /// Inserts pasted text at the cursor, replacing the selection, as one undo group (it ends a
  /// run of typing). The text is made one line: each run of line feeds, carriage returns and
  /// tabs becomes one blank; other control characters, and bytes that are not UTF-8 (which
  /// typing never yields either), are dropped. Text with nothing left changes nothing.
  void insertText(std::string_view text);

  /// The byte offsets at which characters start, and the text's length last: the places the
  /// cursor may take.
  std::vector<std::size_t> boundaries() const;

 private:
  struct State {
    std::string text;
    std::size_t cursor = 0;
    std::optional<std::size_t> anchor;
  };

  State state() const { return {text_, cursor_, anchor_}; }
  void restore(State s);
  std::size_t boundaryAtOrBefore(std::size_t pos) const;
  std::size_t previousBoundary(std::size_t pos) const;
  std::size_t nextBoundary(std::size_t pos) const;
  std::size_t wordStartBefore(std::size_t pos) const;
  std::size_t wordEndAfter(std::size_t pos) const;
  void moveTo(std::size_t pos, bool extend);
  /// Replaces [from, to) with `insert`, recording the state before unless `joinTyping`
  /// and a run of typing is open.
  void replace(std::size_t from, std::size_t to, const std::string& insert, bool joinTyping);
  void removeSelection();
  bool handleControl(char32_t letter, bool shift);

  std::string text_;
  std::size_t cursor_ = 0;
  std::optional<std::size_t> anchor_;  // the fixed end of the selection
  std::string clipboard_;
  std::vector<State> undo_;
  std::vector<State> redo_;
  bool typing_ = false;  // the last thing done was typing a character
};

}  // namespace tui

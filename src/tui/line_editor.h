#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/event.h"

namespace tui {

/// The editing model of a one-line input field: UTF-8 text, a cursor and a selection (byte
/// offsets on character boundaries), a clipboard of its own, undo and redo. Never holds a line
/// break, a tab or any other control character, nor more than Limits::maxBytes bytes: what does
/// not fit of a typed character, a paste or setText is dropped, whole characters (with their
/// marks) at a time, so the text never ends in half a character.
///
/// No key costs more than the characters it touches: boundaries are found around the cursor,
/// never for the whole text, and undo keeps the pieces an edit changed, not copies of the text,
/// within Limits::historyBytes (the oldest groups are dropped first).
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
/// Undo groups: every edit that changes the text records what it changed (and the cursor and
/// selection before it) as one group and empties the redo list, with one exception: a typed
/// character directly after a typed character joins that group, so one Ctrl-Z takes back a whole
/// run of typing. The run ends with any other key given to handleKey (a move, a deletion, a paste,
/// undo, redo, even a key that is not used), with setCursor, select, setText and insertText, and
/// with endTypingRun (called by a form when the focus leaves the field). Undo returns to the text,
/// cursor and selection from before the group; redo returns to the state that undo left (cursor and
/// selection included). Edits that change nothing are not recorded; setText empties both lists.
class LineEditor {
 public:
  /// The bounds of one editor's memory.
  struct Limits {
    /// Most bytes of text: a field takes a command line, a name or a description, and 4 KiB
    /// holds any of them with room to spare while keeping every key cheap.
    std::size_t maxBytes = 4096;
    /// Most bytes the undo and redo lists keep together: the text of the pieces changed plus a
    /// fixed charge per edit record and per group (see historyBytes()).
    std::size_t historyBytes = 64 * 1024;
  };

  explicit LineEditor(std::string text = {}) : LineEditor(std::move(text), Limits{}) {}
  LineEditor(std::string text, Limits limits);

  const Limits& limits() const { return limits_; }

  const std::string& text() const { return text_; }
  /// Replaces the text (not undoable; the history is cleared), cursor at the end, no selection.
  /// Line breaks, tabs and other control characters in `text` are dropped; each byte that is not
  /// UTF-8 becomes U+FFFD, so the text is always UTF-8. Cut to maxBytes at a character
  /// boundary.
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
  bool handleKey(const screen::Key& key);

  /// Inserts pasted text at the cursor, replacing the selection, as one undo group (it ends a
  /// run of typing). The text is made one line: each run of line feeds, carriage returns and
  /// tabs becomes one blank; other control characters, and bytes that are not UTF-8 (which
  /// typing never yields either), are dropped. Text with nothing left changes nothing. What
  /// does not fit under maxBytes is dropped from the first character that does not fit on.
  /// Returns whether anything was dropped for want of room (as pasteWasCut()).
  bool insertText(std::string_view text);

  /// Whether the last insertText or Ctrl-V dropped text for want of room (false again after
  /// any other key).
  bool pasteWasCut() const { return pasteCut_; }

  /// Counts the changes of the text (edits, undo, redo, setText): a caller that saw the same
  /// count before has the same text.
  std::uint64_t revision() const { return revision_; }

  /// The byte offsets at which characters start, and the text's length last: the places the
  /// cursor may take. Walks the whole text: for tests and checks, not for every key.
  std::vector<std::size_t> boundaries() const;
  /// Whether pos is one of boundaries() (0 and the text's length always are).
  bool isBoundary(std::size_t pos) const;
  /// The last boundary before pos (0 for pos 0).
  std::size_t previousBoundary(std::size_t pos) const;
  /// The first boundary after pos (the text's length at the end).
  std::size_t nextBoundary(std::size_t pos) const;

  /// What the undo and redo lists hold now, counted as Limits::historyBytes counts it: never
  /// more than that limit.
  std::size_t historyBytes() const { return historyBytes_; }
  /// Whether groups were dropped from the undo list to stay within the limit since setText:
  /// then undoing everything no longer leads back to the text setText gave.
  bool historyTrimmed() const { return historyTrimmed_; }

 private:
  /// One change: at `pos`, `removed` gave way to `inserted`.
  struct Edit {
    std::size_t pos = 0;
    std::string removed;
    std::string inserted;
  };
  /// One undo group: its edits in the order made, and the cursor and selection on either side
  /// ("after" is taken when the group is undone: redo returns to the state undo left).
  struct Group {
    std::vector<Edit> edits;
    std::size_t cursorBefore = 0;
    std::optional<std::size_t> anchorBefore;
    std::size_t cursorAfter = 0;
    std::optional<std::size_t> anchorAfter;
    std::size_t bytes = 0;  // as historyBytes() counts it
  };

  static std::size_t editCost(const Edit& e);
  /// Drops groups, oldest first, until the history is within its limit.
  void trimHistory();
  void clearRedo();
  std::size_t boundaryAtOrBefore(std::size_t pos) const;
  std::size_t boundaryAtOrAfter(std::size_t pos) const;
  std::size_t wordStartBefore(std::size_t pos) const;
  std::size_t wordEndAfter(std::size_t pos) const;
  void moveTo(std::size_t pos, bool extend);
  /// Replaces [from, to) with `insert`, recording the state before unless `joinTyping`
  /// and a run of typing is open.
  void replace(std::size_t from, std::size_t to, const std::string& insert, bool joinTyping);
  void removeSelection();
  /// Replaces the selection (or inserts at the cursor) with as much of `insert` as fits, as one
  /// group; returns whether some of it was dropped.
  bool insertFitting(std::string_view insert, bool joinTyping);
  bool handleControl(char32_t letter, bool shift);

  Limits limits_;
  std::string text_;
  std::size_t cursor_ = 0;
  std::optional<std::size_t> anchor_;  // the fixed end of the selection
  std::string clipboard_;
  std::deque<Group> undo_;
  std::deque<Group> redo_;
  std::size_t historyBytes_ = 0;
  bool historyTrimmed_ = false;
  bool typing_ = false;    // the last thing done was typing a character
  bool pasteCut_ = false;  // the last paste dropped text
  std::uint64_t revision_ = 0;
};

}  // namespace tui

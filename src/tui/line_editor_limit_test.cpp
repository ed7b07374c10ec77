/*
 * Checks that the text, a paste and the undo history stay inside LineEditor's byte limits, and
 * that a cut leaves whole characters. The small cases use an eight-byte field, set up from a
 * marked string in which '|' is the cursor and '^' the other end of the selection; render gives
 * the result in the same notation. The history limit is tested by thousands of edits on a full
 * field of default size. The last test compares the local boundary searches with the full walk of
 * boundaries().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "line_editor_states.h"
#include "screen/width.h"
#include "tui/line_editor.h"

namespace tui {
namespace {

// How the line editor keeps within its limits: the text, a paste, the history.

// The marked editor states and the keys.
using namespace editor_testing;

// A field of 8 bytes, so that the limit is reached in a few keys.
const LineEditor::Limits eightBytes{8, 64 * 1024};

// Limits are fixed at construction, so the state is parsed in a default editor and then copied
// into a small one. Only text, cursor and selection come across; history and clipboard start
// empty. A start text above eight bytes would be cut here.
LineEditor parseSmallState(const std::string& marked) {
  LineEditor editor = parseState(marked);
  LineEditor small(editor.text(), eightBytes);
  if (const auto sel = editor.selection()) {
    // selection() gives its ends in ascending order, so the anchor is the end where the cursor is
    // not: for "a|bc^" the cursor is 1 and the anchor 3.
    small.select(editor.cursor() == sel->first ? sel->second : sel->first, editor.cursor());
  } else {
    small.setCursor(editor.cursor());
  }
  return small;
}

struct LimitCase {
  std::string name;
  std::string start;
  std::vector<screen::Key> keys;  // given before the paste
  std::optional<std::string> paste;
  std::string expected;
  bool cut;  // pasteWasCut() afterwards
};

// Room is the limit less the bytes that stay: in "ab^cdefgh|" two stay, which leaves six for the
// three of 中. A paste is measured after its line breaks are folded: "c\r\n\r\nd\te" shrinks from
// eight bytes to the five of "c d e", and six are free.
const std::vector<LimitCase> limitCases = {
    {"a typed character at the limit is dropped", "abcdefgh|", {ch('x')}, {}, "abcdefgh|", false},
    {"also in the middle", "ab|cdefgh", {ch('x')}, {}, "ab|cdefgh", false},
    {"a wide character with two bytes of room is dropped whole",
     "abcdef|",
     {ch(U'中')},
     {},
     "abcdef|",
     false},
    {"typing into a selection has its room", "ab^cdefgh|", {ch(U'中')}, {}, "ab中|", false},
    {"a paste is cut at the limit", "abcdef|", {}, "xyz", "abcdefxy|", true},
    {"a paste that fits exactly is not cut", "abcd|", {}, "wxyz", "abcdwxyz|", false},
    {"the cut never splits a character", "abcde|", {}, "é中", "abcdeé|", true},
    {"nor a character from its marks", "abcd|", {}, "e\u0301\u0302", "abcd|", true},
    {"a paste into a full field drops everything", "abcdefgh|", {}, "x", "abcdefgh|", true},
    {"a paste replaces the selection, then is cut",
     "^abcdefgh|",
     {},
     "123456789",
     "12345678|",
     true},
    {"the room counts the text as made one line", "ab|", {}, "c\r\n\r\nd\te", "abc d e|", false},
    {"Ctrl-V is a paste too",
     "^abcd|",
     {ctrl('q'), key(screen::KeyCode::End), ctrl('v'), ctrl('v')},
     {},
     "abcdabcd|",
     true},
};

TEST(LineEditor, TextNeverGrowsPastItsLimit) {
  for (const LimitCase& c : limitCases) {
    LineEditor editor = parseSmallState(c.start);
    for (const screen::Key& k : c.keys) editor.handleKey(k);
    bool cut = editor.pasteWasCut();
    if (c.paste) cut = editor.insertText(*c.paste);
    EXPECT_EQ(render(editor), c.expected) << c.name;
    EXPECT_EQ(cut, c.cut) << c.name;
    EXPECT_EQ(editor.pasteWasCut(), c.cut) << c.name;
    editor.handleKey(key(screen::KeyCode::Left));
    EXPECT_FALSE(editor.pasteWasCut()) << c.name << ": after another key";
  }
}

TEST(LineEditor, SetTextCutsAtACharacterBoundary) {
  LineEditor editor("", eightBytes);
  editor.setText(std::string(10, 'a'));
  EXPECT_EQ(editor.text(), std::string(8, 'a'));
  // Nine bytes: offset 8 lies inside 中, which starts at 6, so the cut steps back to 6.
  editor.setText("abcdef中");
  EXPECT_EQ(editor.text(), "abcdef");
  editor.setText("abcdefe\u0301");  // the mark would not fit: its base goes too
  EXPECT_EQ(editor.text(), "abcdef");
  // The default limit, 4 KiB, with a three-byte character across it.
  LineEditor field(std::string(4095, 'a') + "中");
  EXPECT_EQ(field.text(), std::string(4095, 'a'));
}

TEST(LineEditor, UndoAndRedoAcrossTheLimit) {
  {
    SCOPED_TRACE("a cut paste is undone and redone as it went in");
    LineEditor editor = parseSmallState("abcdef|");
    // Only "xy" fits, and the recorded edit holds just that piece. Undo erases as many bytes as
    // the edit lists as inserted, so the record must match what went in.
    editor.insertText("xyz123");
    editor.handleKey(undo);
    EXPECT_EQ(render(editor), "abcdef|");
    editor.handleKey(redo);
    EXPECT_EQ(render(editor), "abcdefxy|");
  }
  {
    SCOPED_TRACE("typing on at the limit stays one group");
    LineEditor editor = parseSmallState("abc|");
    // The keys d to h fill the field; i, j and k are dropped before replace() is reached, so they
    // open no group and one undo takes back the other five.
    for (const screen::Key& k : typed(U"defghijk")) editor.handleKey(k);
    EXPECT_EQ(render(editor), "abcdefgh|");
    editor.handleKey(undo);
    EXPECT_EQ(render(editor), "abc|");
    editor.handleKey(redo);
    EXPECT_EQ(render(editor), "abcdefgh|");
  }
  {
    SCOPED_TRACE("a group removed at the limit is undone to the full text");
    LineEditor editor = parseSmallState("abcdefgh|");
    editor.handleKey(ctrl('u'));
    editor.insertText("12345678");
    editor.handleKey(undo);
    editor.handleKey(undo);
    EXPECT_EQ(render(editor), "abcdefgh|");
    editor.handleKey(redo);
    editor.handleKey(redo);
    EXPECT_EQ(render(editor), "12345678|");
  }
}

TEST(LineEditor, HistoryStaysWithinItsLimitOverManyEditsOfABigText) {
  const std::string big(4096, 'b');
  LineEditor editor(big);
  const std::size_t limit = editor.limits().historyBytes;
  std::deque<std::string> texts;  // the text after each of the last edits
  for (int i = 0; i < 10000; ++i) {
    // Each step changes the text and makes its own group; Backspace ends the typing run, so x
    // never joins an older one. A round records the 4096 bytes twice, so the 64 KiB limit is
    // passed within eight rounds.
    switch (i % 4) {
      case 0:
        editor.handleKey(ctrl('u'));
        break;
      case 1:
        editor.insertText(big);
        break;
      case 2:
        editor.handleKey(key(screen::KeyCode::Backspace));
        break;
      default:
        editor.handleKey(ch('x'));
        break;
    }
    texts.push_back(editor.text());
    if (texts.size() > 8) texts.pop_front();
    ASSERT_LE(editor.historyBytes(), limit) << "after edit " << i;
    ASSERT_LE(editor.text().size(), editor.limits().maxBytes);
  }
  EXPECT_TRUE(editor.historyTrimmed());
  // The latest groups are still there: each undo goes back one edit.
  for (std::size_t back = 2; back <= 6; ++back) {
    editor.handleKey(undo);
    EXPECT_EQ(editor.text(), texts[texts.size() - back]) << back - 1 << " undone";
  }
  // Undoing as far as the history goes, then redoing it all, ends at the last text.
  for (int i = 0; i < 10000; ++i) editor.handleKey(undo);
  // Undo moves a group to the redo list with its bytes still counted, so the total does not fall.
  // Surplus undo and redo keys find an empty list and change nothing.
  EXPECT_LE(editor.historyBytes(), limit);
  for (int i = 0; i < 10000; ++i) editor.handleKey(redo);
  EXPECT_EQ(editor.text(), texts.back());
}

TEST(LineEditor, BoundariesFoundLocallyAgreeWithTheWholeText) {
  const std::string texts[] = {
      "", "abc", "\u0301\u0302ab", "a\u0301\u0302b中\u200D文e\u0301", "中文", "x\uFE0F😀\u200D",
  };
  for (const std::string& text : texts) {
    const LineEditor editor(text);
    const std::vector<std::size_t> b = editor.boundaries();
    for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
      const bool isOne = std::binary_search(b.begin(), b.end(), pos);
      EXPECT_EQ(editor.isBoundary(pos), isOne) << text << " at " << pos;
      const auto after = std::upper_bound(b.begin(), b.end(), pos);
      EXPECT_EQ(editor.nextBoundary(pos), after == b.end() ? text.size() : *after)
          << text << " at " << pos;
      // Past the end, previousBoundary first pulls pos back to the length and returns the boundary
      // before it, while the search below would give the length itself.
      if (pos > text.size()) continue;
      const auto before = std::lower_bound(b.begin(), b.end(), pos);
      EXPECT_EQ(editor.previousBoundary(pos), before == b.begin() ? 0 : *std::prev(before))
          << text << " at " << pos;
    }
  }
}

}  // namespace
}  // namespace tui

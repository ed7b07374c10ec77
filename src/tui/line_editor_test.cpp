/*
 * Drives LineEditor through keys, pastes and setters, and compares text, cursor and selection as
 * one marked string, with '|' for the cursor and '^' for the other end of the selection. Tables of
 * cases cover single edits, pasted text and undo history; each case gets a fresh editor, so no
 * clipboard or history carries over from the one before. The remaining tests cover what handleKey
 * reports as used, what setText filters out, and how setText and setCursor affect undo.
 */
#include "tui/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "line_editor_states.h"
#include "screen/width.h"

namespace tui {
namespace {

// The marked editor states and the keys.
using namespace editor_testing;

// One editing case: the keys are applied in order to the start state, and only the state after the
// last one is compared. A start without '^' has no selection.
struct EditCase {
  std::string start;
  std::vector<screen::Key> keys;
  std::string expected;
};

constexpr uint8_t shift = screen::mod::shift;
// Spelled ctl because ctrl is here the helper that builds a Ctrl key from a letter.
constexpr uint8_t ctl = screen::mod::ctrl;
constexpr uint8_t alt = screen::mod::alt;

// "é" written as e + combining acute accent; "中" and friends are two cells wide.
const std::string eAcute = "e\u0301";

// Some results follow from rules that are easy to miss. A plain move starts at the cursor, not at
// the edge of the selection: Left on "a^bc|d" goes from 3 to 2. Ctrl-Left skips separators first
// and then the word, so in "foo  |bar" it goes from 5 over both blanks to 3 and on to 0. Ctrl-K
// ignores the selection and cuts from the cursor. A character typed before a stray mark takes it
// over, so the cursor lands after the mark, at 3 and not 1.
const std::vector<EditCase> editCases = {
    // Typing
    {"ab|", {ch('c')}, "abc|"},
    {"|ab", {ch(U'中'), ch(U'文')}, "中文|ab"},
    {"a^bc|d", {ch('x')}, "ax|d"},
    {"a|bc^d", {ch(U'中')}, "a中|d"},
    {"ab|", {ch(0x301)}, "ab\u0301|"},
    {"ab|", {screen::Key::character('C', screen::mod::shift)}, "abC|"},
    {"|\u0301b", {ch('x')}, "x\u0301|b"},  // the mark now belongs to the typed character
    // Left and Right by character, over wide characters and combining marks
    {"中文|字", {key(screen::KeyCode::Left)}, "中|文字"},
    {"中|文字", {key(screen::KeyCode::Right)}, "中文|字"},
    {"|ab", {key(screen::KeyCode::Left)}, "|ab"},
    {"ab|", {key(screen::KeyCode::Right)}, "ab|"},
    {eAcute + "|x", {key(screen::KeyCode::Left)}, "|" + eAcute + "x"},
    {"|" + eAcute + "x", {key(screen::KeyCode::Right)}, eAcute + "|x"},
    {"|a\u0301\u0302b", {key(screen::KeyCode::Right)}, "a\u0301\u0302|b"},
    {"a^bc|d", {key(screen::KeyCode::Left)}, "ab|cd"},
    {"a|bc^d", {key(screen::KeyCode::Right)}, "ab|cd"},
    // Ctrl: by word; Chinese characters are word characters, its punctuation is not
    {"foo bar|", {key(screen::KeyCode::Left, ctl)}, "foo |bar"},
    {"foo bar|", {key(screen::KeyCode::Left, ctl), key(screen::KeyCode::Left, ctl)}, "|foo bar"},
    {"foo  |bar", {key(screen::KeyCode::Left, ctl)}, "|foo  bar"},
    {"|foo bar", {key(screen::KeyCode::Right, ctl)}, "foo| bar"},
    {"foo| bar", {key(screen::KeyCode::Right, ctl)}, "foo bar|"},
    {"/usr/bin/python3 |", {key(screen::KeyCode::Left, ctl)}, "/usr/bin/|python3 "},
    {"hello 世界|", {key(screen::KeyCode::Left, ctl)}, "hello |世界"},
    {"中文，世界|", {key(screen::KeyCode::Left, ctl)}, "中文，|世界"},
    {"|中文，世界", {key(screen::KeyCode::Right, ctl)}, "中文|，世界"},
    {"ab 【永久】|", {key(screen::KeyCode::Left, ctl)}, "ab 【|永久】"},
    {"caf" + eAcute + " x|",
     {key(screen::KeyCode::Left, ctl), key(screen::KeyCode::Left, ctl)},
     "|caf" + eAcute + " x"},
    // Shift extends the selection, with and without Ctrl
    {"abc|", {key(screen::KeyCode::Left, shift), key(screen::KeyCode::Left, shift)}, "a|bc^"},
    {"a|bc", {key(screen::KeyCode::Right, shift), key(screen::KeyCode::Right, shift)}, "a^bc|"},
    {"a^b|c", {key(screen::KeyCode::Left, shift)}, "a|bc"},
    {"a^b|c", {key(screen::KeyCode::Left, shift), key(screen::KeyCode::Left, shift)}, "|a^bc"},
    {"foo bar|", {key(screen::KeyCode::Left, shift | ctl)}, "foo |bar^"},
    {"中|文字",
     {key(screen::KeyCode::Right, shift), key(screen::KeyCode::Right, shift)},
     "中^文字|"},
    {"ab|c", {key(screen::KeyCode::Home, shift)}, "|ab^c"},
    {"ab|c", {key(screen::KeyCode::End, shift)}, "ab^c|"},
    // Start and end
    {"ab|c", {key(screen::KeyCode::Home)}, "|abc"},
    {"ab|c", {ctrl('a')}, "|abc"},
    {"ab|c", {key(screen::KeyCode::Up)}, "|abc"},
    {"ab|c", {key(screen::KeyCode::PageUp)}, "|abc"},
    {"ab|c", {ctrl('b')}, "|abc"},
    {"a|bc", {key(screen::KeyCode::End)}, "abc|"},
    {"a|bc", {ctrl('e')}, "abc|"},
    {"a|bc", {key(screen::KeyCode::PageDown)}, "abc|"},
    {"a|bc", {ctrl('f')}, "abc|"},
    {"a^b|c", {key(screen::KeyCode::End)}, "abc|"},
    // Backspace and Delete
    {"ab|c", {key(screen::KeyCode::Backspace)}, "a|c"},
    {"|abc", {key(screen::KeyCode::Backspace)}, "|abc"},
    {"中文|字", {key(screen::KeyCode::Backspace)}, "中|字"},
    {"x" + eAcute + "|y", {key(screen::KeyCode::Backspace)}, "x|y"},
    {"a^bc|d", {key(screen::KeyCode::Backspace)}, "a|d"},
    {"ab|c", {key(screen::KeyCode::Delete)}, "ab|"},
    {"abc|", {key(screen::KeyCode::Delete)}, "abc|"},
    {"ab|c", {ctrl('d')}, "ab|"},
    {"x|" + eAcute + "y", {key(screen::KeyCode::Delete)}, "x|y"},
    {"中|文字", {key(screen::KeyCode::Delete)}, "中|字"},
    {"a|bc^d", {key(screen::KeyCode::Delete)}, "a|d"},
    {"a|bc^d", {ctrl('d')}, "a|d"},
    // Words and the rest of the line
    {"foo bar|", {key(screen::KeyCode::Backspace, alt)}, "foo |"},
    {"foo bar  |x", {key(screen::KeyCode::Backspace, alt)}, "foo |x"},
    {"说 中文|", {key(screen::KeyCode::Backspace, alt)}, "说 |"},
    {"foo bar|", {ctrl('w')}, "foo |"},
    {"/opt/web/run|", {ctrl('w'), ctrl('w')}, "/opt/|"},
    {"f^oo b|ar", {ctrl('w')}, "f|ar"},
    {"ab|cd", {ctrl('k')}, "ab|"},
    {"a^b|cd", {ctrl('k')}, "ab|"},
    {"ab|cd", {ctrl('u')}, "|"},
    // Select all, then keys that act on the selection
    {"ab|c", {ctrl('l')}, "^abc|"},
    {"|", {ctrl('l')}, "|"},
    {"ab|c", {ctrl('l'), ch('x')}, "x|"},
    {"中文|", {ctrl('l'), key(screen::KeyCode::Backspace)}, "|"},
    // Clipboard: copy, cut, paste
    {"a^bc|d", {ctrl('q'), key(screen::KeyCode::End), ctrl('v')}, "abcdbc|"},
    {"a^bc|d", {ctrl('x')}, "a|d"},
    {"a^bc|d", {ctrl('x'), key(screen::KeyCode::End), ctrl('v'), ctrl('v')}, "adbcbc|"},
    {"ab|c", {ctrl('v')}, "ab|c"},
    {"ab|c", {ctrl('x')}, "ab|c"},
    {"^中文|字", {ctrl('q'), key(screen::KeyCode::End), ctrl('v')}, "中文字中文|"},
    {"^中文|字", {ctrl('q'), key(screen::KeyCode::Right, shift), ctrl('v')}, "中文|"},
    // Keys that are not used leave everything as it was
    {"a^b|c", {key(screen::KeyCode::Down)}, "a^b|c"},
    {"ab|",
     {key(screen::KeyCode::Enter), key(screen::KeyCode::Tab), key(screen::KeyCode::Backtab)},
     "ab|"},
    {"ab|",
     {key(screen::KeyCode::Escape), key(screen::KeyCode::Insert), key(screen::KeyCode::F1)},
     "ab|"},
    {"ab|", {ch('\n'), ch('\t'), ch('\r'), ch(0x7F), ch(0x85), ch(0x2028)}, "ab|"},
    {"ab|", {screen::Key::character('x', screen::mod::alt), ctrl('g'), ctrl('o')}, "ab|"},
};

TEST(LineEditor, EditingKeys) {
  for (const EditCase& c : editCases) {
    LineEditor editor = parseState(c.start);
    // Proves that the start string survives parsing and rendering unchanged; otherwise a mistyped
    // case could fail, or pass, for the wrong reason. A mismatch ends the whole test, not just
    // this case.
    ASSERT_EQ(render(editor), c.start) << "bad start state";
    for (const screen::Key& k : c.keys) editor.handleKey(k);
    EXPECT_EQ(render(editor), c.expected)
        << "start \"" << c.start << "\", keys" << keysText(c.keys);
  }
}

TEST(LineEditor, ReportsWhichKeysItUses) {
  struct Case {
    screen::Key key;
    bool used;
  };
  // Used means that the key is an editing key, not that it changed something: with a new editor
  // Ctrl-Z has no history and Ctrl-V no clipboard, yet both count. A tab or escape character
  // arrives as a Char key but is not insertable, so it is left to the caller, as is a letter with
  // Alt.
  const Case cases[] = {
      {ch('a'), true},
      {ch(U'中'), true},
      {key(screen::KeyCode::Left), true},
      {key(screen::KeyCode::Up), true},
      {key(screen::KeyCode::PageDown), true},
      {key(screen::KeyCode::Backspace), true},
      {key(screen::KeyCode::Delete), true},
      {ctrl('z'), true},
      {ctrl('v'), true},
      {key(screen::KeyCode::Enter), false},
      {key(screen::KeyCode::Tab), false},
      {key(screen::KeyCode::Backtab), false},
      {key(screen::KeyCode::Escape), false},
      {key(screen::KeyCode::Down), false},
      {ch('\t'), false},
      {ch(0x1B), false},
      {screen::Key::character('b', screen::mod::alt), false},
      {ctrl('c'), false},
  };
  for (const Case& c : cases) {
    LineEditor editor("ab");
    EXPECT_EQ(editor.handleKey(c.key), c.used) << "key" << keysText({c.key});
  }
}

TEST(LineEditor, TextNeverHoldsControlCharacters) {
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and d is one. Unlike insertText, setText drops line breaks and tabs without leaving a blank.
  LineEditor editor(
      "a\tb\nc\r\x7f"
      "d\u2028e");
  EXPECT_EQ(editor.text(), "abcde");
  EXPECT_EQ(editor.cursor(), editor.text().size());
  editor.setText("x\ny");
  EXPECT_EQ(editor.text(), "xy");
  // Bytes that are not UTF-8 become U+FFFD: deleting the 'x' or the control between them joins
  // nothing into a mark (U+0301) or a control (U+0085).
  editor.setText("e\xccx\x81\xc2\x01\x85");
  // Four stray bytes give four U+FFFD, one each; the control \x01 among them is dropped and leaves
  // nothing behind.
  EXPECT_EQ(editor.text(), "e\uFFFDx\uFFFD\uFFFD\uFFFD");
}

TEST(LineEditor, InsertedTextBecomesOneLineAndOneUndoGroup) {
  using namespace std::string_literals;
  struct Case {
    std::string start;
    std::string inserted;
    std::string expected;
  };
  // The first text needs the s suffix, since a plain literal would end at its \0. That \0 is
  // skipped without ending the run of breaks around it, so the whole run gives one blank. Of an
  // escape sequence only the ESC byte goes: "[B" is ordinary text and stays. In the last case
  // nothing usable is left, so the selection is not replaced.
  const std::vector<Case> table = {
      // Each run of line breaks and tabs is one blank, controls inside the run included.
      {"ab|", "1\n2\r\0\n\n3\t\t4\r"s, "ab1 2 3 4 |"},
      {"a^bc|d", "x\ty", "ax y|d"},
      // Other controls (C0, DEL, C1) and bytes that are not UTF-8 are dropped.
      {"|z", "\x01q\x7f\xc2\x9br\x1b[Bs", "qr[Bs|z"},
      {"|", "\xff中\xe4\xb8文\xc3(", "中文(|"},
      {"a^b|c", "\x01\x1b", "a^b|c"},
  };
  for (const Case& c : table) {
    LineEditor editor = parseState(c.start);
    editor.insertText(c.inserted);
    EXPECT_EQ(render(editor), c.expected) << c.start << " + " << c.inserted;
    // One undo must restore the start, selection included. Where nothing was inserted no group
    // exists either, so the undo finds an empty list and the start state still stands.
    editor.handleKey(undo);
    EXPECT_EQ(render(editor), c.start) << "undo of " << c.inserted;
  }
}

TEST(LineEditor, SetCursorKeepsCombiningMarksWithTheirBase) {
  LineEditor editor("a" + eAcute + "中");
  // 'a' 0, 'e' 1, U+0301 2..3, 中 4..6, end 7
  EXPECT_EQ(editor.boundaries(), (std::vector<std::size_t>{0, 1, 4, 7}));
  // Byte 2 does begin a code point, but one of zero width, so the cursor goes back to its base at
  // 1.
  editor.setCursor(2);
  EXPECT_EQ(editor.cursor(), 1u);
  // Byte 5 is a continuation byte inside 中; the offset 100 below is first clamped to the length.
  editor.setCursor(5);
  EXPECT_EQ(editor.cursor(), 4u);
  editor.setCursor(100);
  EXPECT_EQ(editor.cursor(), 7u);
}

// Undo and redo: each case types and edits, then checks the state after every Ctrl-Z or
// Ctrl-Y in `steps`.
struct HistoryCase {
  std::string name;
  std::string start;
  std::vector<screen::Key> edits;
  // The steps run on one editor, each from the state the step before it left.
  std::vector<std::pair<screen::Key, std::string>> steps;
};

// Joins key lists in order, so that a typed run and single keys in braces can form one sequence.
std::vector<screen::Key> concat(std::vector<std::vector<screen::Key>> parts) {
  std::vector<screen::Key> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Redo returns to the state that undo left, not to the end of the original typing: after "ab",
// Left and "c", two undos and one redo give "a|b", because the cursor stood at 1 when the first
// group was undone. Typing over a selection opens a group with the first character, and the next
// one joins it, so a single undo of "xy" brings back "a^bc|d". Undo on an empty list leaves the
// state alone, which is why some cases repeat it.
const std::vector<HistoryCase> historyCases = {
    {"a run of typing is one group, spaces included",
     "x|",
     typed(U"ab 中"),
     {{undo, "x|"}, {undo, "x|"}, {redo, "xab 中|"}, {redo, "xab 中|"}}},
    {"a cursor move ends the run",
     "|",
     concat({typed(U"ab"), {key(screen::KeyCode::Left)}, typed(U"c")}),
     {{undo, "a|b"}, {undo, "|"}, {redo, "a|b"}, {redo, "ac|b"}}},
    {"a key that is not used ends the run",
     "|",
     concat({typed(U"ab"), {key(screen::KeyCode::Down)}, typed(U"c")}),
     {{undo, "ab|"}, {undo, "|"}}},
    {"each deletion is a group of its own",
     "abc|",
     {key(screen::KeyCode::Backspace), key(screen::KeyCode::Backspace)},
     {{undo, "ab|"}, {undo, "abc|"}, {undo, "abc|"}}},
    {"typing after a deletion starts a new group",
     "ab|",
     concat({{key(screen::KeyCode::Backspace)}, typed(U"xy")}),
     {{undo, "a|"}, {undo, "ab|"}}},
    {"undo brings back the selection that was replaced",
     "a^bc|d",
     concat({typed(U"xy")}),
     {{undo, "a^bc|d"}, {redo, "axy|d"}}},
    {"paste and cut are groups of their own",
     "^ab|",
     {ctrl('x'), ctrl('v'), ctrl('v')},
     {{undo, "ab|"}, {undo, "|"}, {undo, "^ab|"}, {redo, "|"}}},
    {"a new edit after undo drops the redo list",
     "|",
     concat({typed(U"ab"), {undo}, typed(U"c")}),
     {{redo, "c|"}, {undo, "|"}, {redo, "c|"}}},
    {"typing after undo is a new run",
     "|",
     concat({typed(U"ab"), {key(screen::KeyCode::Home)}, typed(U"c"), {undo}, typed(U"d")}),
     {{undo, "|ab"}, {undo, "|"}}},
    {"edits that change nothing are not recorded",
     "|ab",
     concat({typed(U"x"),
             {key(screen::KeyCode::End), key(screen::KeyCode::Delete), ctrl('k'), ctrl('v')}}),
     {{undo, "|ab"}}},
    {"Ctrl-K, Ctrl-U and word deletion are undone one by one",
     "foo bar baz|",
     {key(screen::KeyCode::Backspace, alt), key(screen::KeyCode::Left), ctrl('k'), ctrl('u')},
     {{undo, "foo bar|"}, {undo, "foo bar| "}, {undo, "foo bar baz|"}}},
};

TEST(LineEditor, UndoAndRedoWorkByGroups) {
  for (const HistoryCase& c : historyCases) {
    LineEditor editor = parseState(c.start);
    for (const screen::Key& k : c.edits) editor.handleKey(k);
    int step = 0;
    for (const auto& [k, expected] : c.steps) {
      editor.handleKey(k);
      // The step number tells apart steps of one case that use the same key.
      EXPECT_EQ(render(editor), expected) << c.name << ", step " << step;
      ++step;
    }
  }
}

TEST(LineEditor, SetTextClearsTheHistory) {
  LineEditor editor;
  for (const screen::Key& k : typed(U"abc")) editor.handleKey(k);
  editor.setText("new");
  // A group left over from typing "abc" would make this undo erase three bytes at offset 0, and
  // with them all of "new".
  editor.handleKey(undo);
  EXPECT_EQ(render(editor), "new|");
}

TEST(LineEditor, SetCursorEndsTheRunOfTyping) {
  LineEditor editor;
  for (const screen::Key& k : typed(U"ab")) editor.handleKey(k);
  editor.setCursor(1);
  editor.handleKey(ch('x'));
  // Takes back only the x. Had the run stayed open, x would have joined the group of "ab" and this
  // undo would have emptied the field.
  editor.handleKey(undo);
  EXPECT_EQ(render(editor), "a|b");
}

}  // namespace
}  // namespace tui

/*
 * Drives LineEditor with keys, pastes and direct calls, then compares the text, cursor and
 * selection that result. Most of it is tables: parseState turns a marked string into an editor,
 * handleKey takes the keys of a row, and render writes the editor back as a marked string, so a
 * failure shows the whole state at once. History rows carry one editor from step to step. The
 * later tests use a field of eight bytes to reach the size limit quickly, run thousands of edits
 * against the history limit, and check the local boundary search against a walk of the whole text.
 */
#include "tui/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "screen/width.h"

namespace tui {
namespace {

// Editor states are written as text with '|' at the cursor and, when something is selected,
// '^' at the fixed end of the selection: "a^bc|d" has "bc" selected with the cursor after it.
LineEditor parseState(const std::string& marked) {
  std::string text;
  std::size_t cursor = 0;
  std::optional<std::size_t> anchor;
  for (char c : marked) {
    if (c == '|') {
      // The markers are not copied, so the size so far is the byte offset in the finished text:
      // "a^bc|d" gives anchor 1 and cursor 3 in "abcd". A state without '|' leaves the cursor at
      // 0, and neither marker can be part of the text itself.
      cursor = text.size();
    } else if (c == '^') {
      anchor = text.size();
    } else {
      text += c;
    }
  }
  LineEditor editor(text);
  if (anchor) {
    // The order matters to select: the first argument stays fixed and the second is where the
    // cursor ends, so "a|bc^d" selects the same bytes as "a^bc|d" but extends from the other side.
    editor.select(*anchor, cursor);
  } else {
    editor.setCursor(cursor);
  }
  return editor;
}

// The inverse of parseState. It copies byte by byte and puts the markers at raw offsets, so a
// cursor that landed inside a multi-byte character would split it in the output and fail the
// comparison.
std::string render(const LineEditor& editor) {
  std::string out;
  const std::string& text = editor.text();
  const auto sel = editor.selection();
  // Runs one past the last byte, so that a cursor or anchor at the end of the text is written too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // selection() gives an ordered range without saying which end is fixed; the fixed end is the
    // one where the cursor is not. For "a^bc|d" the range is 1 to 3 and the cursor is 3, so '^'
    // goes to 1.
    if (sel && i == (editor.cursor() == sel->first ? sel->second : sel->first)) out += '^';
    if (i == editor.cursor()) out += '|';
    if (i < text.size()) out += text[i];
  }
  return out;
}

screen::Key key(screen::KeyCode code, uint8_t mods = 0) { return screen::Key::special(code, mods); }
screen::Key ctrl(char c) { return screen::Key::ctrl(c); }
screen::Key ch(char32_t c) { return screen::Key::character(c); }

// Namespace-scope objects of one source file are initialised in the order they are written, so
// these two have to stay above historyCases, which copies them.
const screen::Key undo = screen::Key::ctrl('z');
const screen::Key redo = screen::Key::ctrl('y');

// Names a key for failure messages only; no test compares its result.
std::string keyName(const screen::Key& k) {
  // Indexed by the numeric value of the key code, so the entries must keep the order of the enum.
  // Codes past the end of the list come out as "F-key".
  static const char* const names[] = {"Char", "Enter", "Tab",    "Backtab", "Backspace", "Escape",
                                      "Up",   "Down",  "Left",   "Right",   "Home",      "End",
                                      "PgUp", "PgDn",  "Insert", "Delete"};
  std::string out;
  if (k.mods & screen::mod::ctrl) out += "Ctrl+";
  if (k.mods & screen::mod::alt) out += "Alt+";
  if (k.mods & screen::mod::shift) out += "Shift+";
  if (k.code != screen::KeyCode::Char) {
    const auto i = static_cast<std::size_t>(k.code);
    return out + (i < std::size(names) ? names[i] : "F-key");
  }
  // Control characters and DEL are shown as a number, because printed raw they would garble the
  // failure message.
  if (k.ch < 0x20 || k.ch == 0x7F) return out + "U+" + std::to_string(k.ch);
  std::string utf8;
  text::appendUtf8(utf8, k.ch);
  return out + "'" + utf8 + "'";
}

// Puts a blank before each name, so callers stream it straight after a word such as "keys".
std::string keysText(const std::vector<screen::Key>& keys) {
  std::string out;
  for (const screen::Key& k : keys) out += " " + keyName(k);
  return out;
}

// One row: a marked state, the keys given to it in order, and the marked state they must lead to.
struct EditCase {
  std::string start;
  std::vector<screen::Key> keys;
  std::string expected;
};

constexpr uint8_t shift = screen::mod::shift;
// The name ctrl is taken by the helper above that builds a key from a letter.
constexpr uint8_t ctl = screen::mod::ctrl;
constexpr uint8_t alt = screen::mod::alt;

// "é" written as e + combining acute accent; "中" and friends are two cells wide.
const std::string eAcute = "e\u0301";

// Some rows pin down choices that are easy to change by accident. Left on "a^bc|d" gives "ab|cd":
// the move counts from the cursor, not from the edge of the selection. Ctrl-Left on
// "/usr/bin/python3 |" skips the blank, then stops after the slash. Typing x before a lone mark
// puts the cursor at 3, not 1, since the two-byte mark now belongs to the x.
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
    // Parsing and rendering must give back the row's own start string. A cursor written between a
    // base and its mark would be moved by setCursor and is caught here as a mistake in the table,
    // not as a wrong result of the keys.
    ASSERT_EQ(render(editor), c.start) << "bad start state";
    for (const screen::Key& k : c.keys) editor.handleKey(k);
    EXPECT_EQ(render(editor), c.expected)
        << "start \"" << c.start << "\", keys" << keysText(c.keys);
  }
}

// The result tells whether the key is an editing key, not whether it changed something. The cursor
// starts at the end of "ab" with no history and an empty clipboard, so Delete, Ctrl-Z and Ctrl-V
// have nothing to do here and still return true.
TEST(LineEditor, ReportsWhichKeysItUses) {
  struct Case {
    screen::Key key;
    bool used;
  };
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
    // A fresh editor for each row, so that no row depends on what an earlier key did.
    LineEditor editor("ab");
    EXPECT_EQ(editor.handleKey(c.key), c.used) << "key" << keysText({c.key});
  }
}

TEST(LineEditor, TextNeverHoldsControlCharacters) {
  // The literal is split after \x7f because a hex escape takes as many hex digits as follow, and
  // the 'd' would be read as part of it.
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
  // Each of the four stray bytes becomes one U+FFFD: \xcc before the x, then \x81, \xc2 and \x85
  // after it. The \x01 between the last two is dropped without a trace.
  EXPECT_EQ(editor.text(), "e\uFFFDx\uFFFD\uFFFD\uFFFD");
}

TEST(LineEditor, InsertedTextBecomesOneLineAndOneUndoGroup) {
  using namespace std::string_literals;
  struct Case {
    std::string start;
    std::string inserted;
    std::string expected;
  };
  // The s suffix keeps the zero byte in the first row; a plain literal would end there when turned
  // into a string. Unlike setText, insertText drops broken bytes without a replacement: in the
  // fourth row \xff, the unfinished \xe4\xb8 and the lone \xc3 vanish, while the characters around
  // them stay.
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
    // One undo must restore the start state, selection included. In the last row nothing is left
    // to insert, so no group exists and undo must leave "a^b|c" as it is, which also shows that
    // the selection was not removed.
    editor.handleKey(undo);
    EXPECT_EQ(render(editor), c.start) << "undo of " << c.inserted;
  }
}

TEST(LineEditor, SetCursorKeepsCombiningMarksWithTheirBase) {
  LineEditor editor("a" + eAcute + "中");
  // 'a' 0, 'e' 1, U+0301 2..3, 中 4..6, end 7
  EXPECT_EQ(editor.boundaries(), (std::vector<std::size_t>{0, 1, 4, 7}));
  // Offset 2 is a valid start of a code point but belongs to a mark, so the cursor goes back to
  // its base at 1. Offset 5 lies inside a three-byte character and goes back to 4; 100 is clamped
  // to the length, 7.
  editor.setCursor(2);
  EXPECT_EQ(editor.cursor(), 1u);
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
  // Each key comes with the state it must lead to; a step starts from where the one before it
  // ended.
  std::vector<std::pair<screen::Key, std::string>> steps;
};

// Takes UTF-32 so that one element is one key press: U"ab 中" gives four keys, where a UTF-8 string
// would give six bytes.
std::vector<screen::Key> typed(const std::u32string& s) {
  std::vector<screen::Key> keys;
  for (char32_t c : s) keys.push_back(ch(c));
  return keys;
}

// Joins runs of typing and single keys, so that a row can mix them in the order they are pressed.
std::vector<screen::Key> concat(std::vector<std::vector<screen::Key>> parts) {
  std::vector<screen::Key> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Redo returns to the state undo left, not to the one right after the edit. In the second row
// undoing c leaves "a|b"; the next undo removes "ab" from there, so its redo gives "a|b" again and
// not "ab|". Moves are not recorded: in the last row undoing Ctrl-K returns to "foo bar| ", and
// the next undo goes straight to "foo bar baz|". An undo or redo with an empty list leaves the
// state alone, as the first row checks.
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
    // The start state was set with setCursor or select, which record nothing, so the history holds
    // only these edits.
    for (const screen::Key& k : c.edits) editor.handleKey(k);
    int step = 0;
    for (const auto& [k, expected] : c.steps) {
      editor.handleKey(k);
      EXPECT_EQ(render(editor), expected) << c.name << ", step " << step;
      ++step;
    }
  }
}

TEST(LineEditor, SetTextClearsTheHistory) {
  LineEditor editor;
  for (const screen::Key& k : typed(U"abc")) editor.handleKey(k);
  editor.setText("new");
  // With both lists emptied by setText, undo finds no group and must not bring back "ab" or an
  // empty text.
  editor.handleKey(undo);
  EXPECT_EQ(render(editor), "new|");
}

TEST(LineEditor, SetCursorEndsTheRunOfTyping) {
  LineEditor editor;
  for (const screen::Key& k : typed(U"ab")) editor.handleKey(k);
  editor.setCursor(1);
  editor.handleKey(ch('x'));
  // The text is "ax|b" at this point. Had setCursor left the run open, x would have joined the
  // group of "ab" and this undo would empty the field.
  editor.handleKey(undo);
  EXPECT_EQ(render(editor), "a|b");
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

// A field of 8 bytes, so that the limit is reached in a few keys.
const LineEditor::Limits eightBytes{8, 64 * 1024};

// Parses with the default limits first, then moves text and positions into a field of eight bytes.
// The start text must itself fit in eight bytes, or the second constructor would cut it.
LineEditor parseSmallState(const std::string& marked) {
  LineEditor editor = parseState(marked);
  LineEditor small(editor.text(), eightBytes);
  if (const auto sel = editor.selection()) {
    // Finds the fixed end in the same way as render, so the direction of the selection survives
    // the copy.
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
  // Absent when the row works through its keys alone; insertText is then not called.
  std::optional<std::string> paste;
  std::string expected;
  bool cut;  // pasteWasCut() afterwards
};

// The room is counted in bytes after the selection is gone: "ab^cdefgh|" keeps two bytes, and a
// three-byte character makes five. A base with two marks takes five bytes, so with four free it is
// dropped whole although base and first mark would fit. The paste "c\r\n\r\nd\te" has eight bytes
// for six free ones, but as one line it is "c d e", five bytes. A typed character that does not
// fit leaves the cut flag false.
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
    // For rows without a paste this is what the last key left, which is how the second Ctrl-V is
    // seen to be cut. Otherwise the return value of insertText replaces it, and both must agree
    // with pasteWasCut() below.
    bool cut = editor.pasteWasCut();
    if (c.paste) cut = editor.insertText(*c.paste);
    EXPECT_EQ(render(editor), c.expected) << c.name;
    EXPECT_EQ(cut, c.cut) << c.name;
    EXPECT_EQ(editor.pasteWasCut(), c.cut) << c.name;
    // The flag describes only the latest key or paste, so even a plain move must reset it.
    editor.handleKey(key(screen::KeyCode::Left));
    EXPECT_FALSE(editor.pasteWasCut()) << c.name << ": after another key";
  }
}

TEST(LineEditor, SetTextCutsAtACharacterBoundary) {
  LineEditor editor("", eightBytes);
  editor.setText(std::string(10, 'a'));
  EXPECT_EQ(editor.text(), std::string(8, 'a'));
  // Six letters leave two bytes, and the last character needs three, so it is dropped whole and
  // the text stays shorter than the limit.
  editor.setText("abcdef中");
  EXPECT_EQ(editor.text(), "abcdef");
  editor.setText("abcdefe\u0301");  // the mark would not fit: its base goes too
  EXPECT_EQ(editor.text(), "abcdef");
  // The default limit, 4 KiB, with a three-byte character across it.
  LineEditor field(std::string(4095, 'a') + "中");
  // One byte is free and the character takes three, so the text ends one byte below the limit.
  EXPECT_EQ(field.text(), std::string(4095, 'a'));
}

TEST(LineEditor, UndoAndRedoAcrossTheLimit) {
  {
    SCOPED_TRACE("a cut paste is undone and redone as it went in");
    LineEditor editor = parseSmallState("abcdef|");
    // Only "xy" fits. The group has to hold what went in, not what was offered, or redo would push
    // the text past eight bytes.
    editor.insertText("xyz123");
    editor.handleKey(undo);
    EXPECT_EQ(render(editor), "abcdef|");
    editor.handleKey(redo);
    EXPECT_EQ(render(editor), "abcdefxy|");
  }
  {
    SCOPED_TRACE("typing on at the limit stays one group");
    LineEditor editor = parseSmallState("abc|");
    // Five of the eight letters fit. The three that are dropped must neither record a group nor
    // end the run, so a single undo still goes back to "abc|".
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
    // The first undo empties the field and the second puts the eight letters back, so the full
    // text returns without both texts ever being in the field together.
    editor.handleKey(undo);
    EXPECT_EQ(render(editor), "abcdefgh|");
    editor.handleKey(redo);
    editor.handleKey(redo);
    EXPECT_EQ(render(editor), "12345678|");
  }
}

TEST(LineEditor, HistoryStaysWithinItsLimitOverManyEditsOfABigText) {
  // As long as the default maxBytes, so the field starts full and each Ctrl-U or paste below puts
  // about 4 KiB into the history.
  const std::string big(4096, 'b');
  LineEditor editor(big);
  const std::size_t limit = editor.limits().historyBytes;
  std::deque<std::string> texts;  // the text after each of the last edits
  for (int i = 0; i < 10000; ++i) {
    // Each of the four steps changes the text and forms a group of its own: the typed x follows a
    // Backspace, so it joins no earlier run. One round records a little over 8 KiB, so the 64 KiB
    // limit holds fewer than eight rounds.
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
    // Checked after each edit, since the limit must hold at every point and not just at the end.
    // ASSERT stops at the first failure instead of repeating it for thousands of edits.
    ASSERT_LE(editor.historyBytes(), limit) << "after edit " << i;
    ASSERT_LE(editor.text().size(), editor.limits().maxBytes);
  }
  // Thousands of rounds went through a history with room for a few, so old groups must have been
  // dropped.
  EXPECT_TRUE(editor.historyTrimmed());
  // The latest groups are still there: each undo goes back one edit.
  for (std::size_t back = 2; back <= 6; ++back) {
    editor.handleKey(undo);
    // The last element is the text before the first undo, so after one undo the text must equal
    // the second from the end, and after five the sixth. The eight texts kept are enough for that.
    EXPECT_EQ(editor.text(), texts[texts.size() - back]) << back - 1 << " undone";
  }
  // Undoing as far as the history goes, then redoing it all, ends at the last text.
  for (int i = 0; i < 10000; ++i) editor.handleKey(undo);
  // Undone groups move to the redo list and still count towards the same limit.
  EXPECT_LE(editor.historyBytes(), limit);
  // Far more presses than there are groups; the surplus ones find an empty list and change
  // nothing. Reaching the last text shows that no group was lost on the way back and forth.
  for (int i = 0; i < 10000; ++i) editor.handleKey(redo);
  EXPECT_EQ(editor.text(), texts.back());
}

TEST(LineEditor, BoundariesFoundLocallyAgreeWithTheWholeText) {
  const std::string texts[] = {
      "", "abc", "\u0301\u0302ab", "a\u0301\u0302b中\u200D文e\u0301", "中文", "x\uFE0F😀\u200D",
  };
  for (const std::string& text : texts) {
    const LineEditor editor(text);
    // The walk of the whole text serves as the reference. It is in ascending order, which the
    // binary searches below rely on.
    const std::vector<std::size_t> b = editor.boundaries();
    for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
      const bool isOne = std::binary_search(b.begin(), b.end(), pos);
      EXPECT_EQ(editor.isBoundary(pos), isOne) << text << " at " << pos;
      // The first boundary greater than pos. There is none at the end or beyond it, where
      // nextBoundary must give the length.
      const auto after = std::upper_bound(b.begin(), b.end(), pos);
      EXPECT_EQ(editor.nextBoundary(pos), after == b.end() ? text.size() : *after)
          << text << " at " << pos;
      // previousBoundary is checked only for offsets within the text.
      if (pos > text.size()) continue;
      // The first boundary not less than pos, so the one before it is the last that is strictly
      // smaller. At pos 0 there is none, and the result must be 0.
      const auto before = std::lower_bound(b.begin(), b.end(), pos);
      EXPECT_EQ(editor.previousBoundary(pos), before == b.begin() ? 0 : *std::prev(before))
          << text << " at " << pos;
    }
  }
}

}  // namespace
}  // namespace tui

#include "tui/text_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "screen/width.h"

namespace tui {
namespace {

// Joins the runs of each line and drops their styles, so a test doesn't depend on where one run
// ends and the next begins. A line without runs becomes an empty string, which keeps a blank line
// {""} distinct from no lines at all {}.
std::vector<std::string> plainLines(const std::vector<std::vector<StyledRun>>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string text;
    for (const StyledRun& run : line) text += run.text;
    out.push_back(text);
  }
  return out;
}

TEST(TextViewWrap, BreaksAtLineBreaksAndWhereTheWidthRunsOut) {
  struct Case {
    std::string input;
    int width;
    std::vector<std::string> lines;
  };
  // A line feed ends a line and does not open another, so "abc\n" gives one line and "abc\n\n"
  // gives two. In "abcdefgh\tx" the tab stands at column 8 and its next stop, 12, lies past width
  // 10: the line is filled with 2 spaces and x moves down. In "abcdefghijk\tx" the k has already
  // wrapped to column 0, so its tab runs to column 4.
  const Case cases[] = {
      {"", 10, {}},
      {"abc", 10, {"abc"}},
      {"abc\n", 10, {"abc"}},
      {"abc\n\n", 10, {"abc", ""}},
      {"\n", 10, {""}},
      {"abc\ndef", 10, {"abc", "def"}},
      {"abc\r\ndef", 10, {"abc", "def"}},
      {"abc\r\n\r\ndef", 10, {"abc", "", "def"}},
      {"abc\rdef", 10, {"abc", "def"}},
      {"a\vb\fc", 10, {"a", "b", "c"}},
      {"a\u0085b\u2028c\u2029d", 10, {"a", "b", "c", "d"}},
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"abc\ndef", 3, {"abc", "def"}},  // an exactly full line does not add an empty one
      {"ab中", 3, {"ab", "中"}},        // a wide character facing one free cell moves down
      {"中文字", 4, {"中文", "字"}},
      {"a\tb", 10, {"a   b"}},
      {"abcd\tb", 10, {"abcd    b"}},
      {"\tx", 10, {"    x"}},
      {"ab\n\tx", 10, {"ab", "    x"}},          // counted from the start of the displayed line
      {"abcdefgh\tx", 10, {"abcdefgh  ", "x"}},  // a tab that would pass the edge ends the line
      {"abcdefghi\tx", 10, {"abcdefghi ", "x"}},
      {"abcdefghijk\tx", 10, {"abcdefghij", "k   x"}},
      {"a\x01"
       "b\x1b\x7f"
       "c\u0080d",
       10,
       {"abcd"}},                         // control characters take no cell
      {"e\u0301x", 1, {"e\u0301", "x"}},  // a combining mark stays with its base
      {"[red]ab[1]", 2, {"ab", "[1", "]"}},
      {"[red[]", 10, {"[red]"}},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters, which keeps a failing input readable in the log.
    EXPECT_EQ(plainLines(TextView::wrap(c.input, screen::screenStyle(), c.width)), c.lines)
        << testing::PrintToString(c.input) << " in " << c.width;
  }
}

TEST(TextViewWrap, StylesCarryAcrossBreaks) {
  // Tags take no cell, so width 2 cuts "===> a" into three lines, the last one starting with the
  // space. [-:-] resets the colours but leaves bold on, and [green] changes only the foreground.
  const auto lines =
      TextView::wrap("[yellow::b]===> a\n[-:-]bcd\r\n[green]x", screen::screenStyle(), 2);
  // ASSERT rather than EXPECT: the checks below index lines up to 5, which would read out of
  // bounds if fewer came back.
  ASSERT_EQ(plainLines(lines), (std::vector<std::string>{"==", "=>", " a", "bc", "d", "x"}));
  const screen::Style yellowBold{
      screen::palette::yellow, screen::palette::black, screen::attr::bold, {}};
  const screen::Style whiteBold{
      screen::palette::white, screen::palette::black, screen::attr::bold, {}};
  const screen::Style greenBold{
      screen::palette::green, screen::palette::black, screen::attr::bold, {}};
  EXPECT_EQ(lines[2][0].style, yellowBold);
  EXPECT_EQ(lines[3][0].style, whiteBold);
  EXPECT_EQ(lines[4][0].style, whiteBold);
  EXPECT_EQ(lines[5][0].style, greenBold);
}

TEST(TextViewWrap, NoLineIsWiderThanThePane) {
  // Texts built from pieces that stress the rules, in a fixed pseudo-random order.
  const std::vector<std::string> pieces = {"a",     "bc", "中", "\t",      "\n",   "\r",     "\r\n",
                                           "[red]", "[",  "]",  "e\u0301", "\x01", "\u2028", "[1]"};
  // A fixed seed gives the same texts on each run, so a failure can be repeated. The unsigned
  // product may wrap around, which is well defined, and the upper bits are used because the low
  // bits of such a generator repeat quickly.
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(next() % 40);
    for (int i = 0; i < length; ++i) text += pieces[next() % pieces.size()];
    // Starts at 2 because a wide character needs two cells and could not fit a narrower pane.
    for (int width = 2; width <= 12; ++width) {
      for (const std::string& line :
           plainLines(TextView::wrap(text, screen::screenStyle(), width))) {
        EXPECT_LE(screen::textWidth(line), width)
            << testing::PrintToString(text) << " in " << width;
      }
    }
  }
}

// Characters that are easy to take for marks: the prepended concatenation marks (U+0600 ARABIC
// NUMBER SIGN, U+06DD ARABIC END OF AYAH: signs of their own, set over the digits after them)
// take a cell as every terminal gives them one; zero-width characters at the start of a line
// (of the text, after a line feed or a tab) stay in their place. Width 0 wraps like width 1.
TEST(TextViewWrap, KeepsPrependedMarksAndZeroWidthCharactersAtTheStartOfALineInPlace) {
  const std::string sign = "\u0600", ayah = "\u06DD", acute = "\u0301", zwsp = "\u200B";
  const auto nine = [](const std::string& c) {
    std::string out;
    for (int i = 0; i < 9; ++i) out += c;
    return out;
  };
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {.text = sign + sign + sign, .width = 0, .lines = {sign, sign, sign}},
      {.text = sign + sign + sign, .width = 1, .lines = {sign, sign, sign}},
      {.text = sign + "12", .width = 1, .lines = {sign, "1", "2"}},
      {.text = sign + "12" + ayah + "3", .width = 3, .lines = {sign + "12", ayah + "3"}},
      // More of them in a row than a cell keeps marks: each is a character of its own.
      {.text = nine(sign), .width = 0, .lines = std::vector<std::string>(9, sign)},
      {.text = nine(sign), .width = 9, .lines = {nine(sign)}},
      {.text = acute + "a", .width = 0, .lines = {acute + "a"}},
      {.text = zwsp + "ab", .width = 1, .lines = {zwsp + "a", "b"}},
      {.text = "a\n" + acute + "b", .width = 1, .lines = {"a", acute + "b"}},
      {.text = "a\n" + zwsp + zwsp, .width = 0, .lines = {"a", zwsp + zwsp}},
      {.text = "ab" + acute + "c", .width = 1, .lines = {"a", "b" + acute, "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainLines(TextView::wrap(c.text, screen::Style{}, c.width)), c.lines)
        << testing::PrintToString(c.text) << " in " << c.width;
  }
}

/// A framed view 12 wide and 6 high: 10 columns and 4 rows inside.
struct Fixture {
  Fixture() : grid({12, 6}) {
    view.setBorder(true);
    view.setRect(grid.bounds());
  }
  // Each line ends in a line feed, which adds no empty line, so the view holds exactly count
  // lines.
  void setLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line" + std::to_string(i) + "\n";
    view.setText(text);
    draw();
  }
  void draw() { view.draw(grid, nullptr); }
  // The lambda stands in for the application and only records which widget asked for the focus.
  // The result is taken before the redraw, and the scroll row is settled after it.
  bool key(screen::Key k) {
    const bool used = view.handleKey(k, [this](Widget* w) { focus = w; });
    draw();
    return used;
  }
  // The point {3, 3} lies inside the frame.
  bool mouse(screen::MouseAction action) {
    const bool used = view.handleMouse({action, screen::MouseButton::Left, {3, 3}, 0},
                                       [this](Widget* w) { focus = w; });
    draw();
    return used;
  }
  TextView view;
  screen::CellGrid grid;
  Widget* focus = nullptr;
};

TEST(TextView, DrawsWrappedMarkupInsideTheFrame) {
  Fixture f;
  f.view.setTitle("T");
  // Nine letters leave one free cell, too few for the wide character, so it starts the next row.
  // [1] is not a tag and is shown; the tab after its 3 cells advances by one.
  f.view.setText("[red]abcdefghi中x\n[1]\tz\x07");
  f.draw();
  EXPECT_EQ(f.grid.toString(),
            "┌────T─────┐\n"
            "│abcdefghi │\n"
            "│中x       │\n"
            "│[1] z     │\n"
            "│          │\n"
            "└──────────┘");
  EXPECT_EQ(f.grid.at(1, 1).style,
            (screen::Style{screen::palette::red, screen::palette::black, 0, {}}));
  // The last inner column of that row holds no text, yet must have the view's background.
  EXPECT_EQ(f.grid.at(10, 1).style.bg, screen::palette::black);
}

TEST(TextView, DrawsEachPrependedMarkInACellOfItsOwn) {
  // Nine ARABIC NUMBER SIGNs, then digits: more signs than a cell keeps marks, none lost.
  std::string text;
  for (int i = 0; i < 9; ++i) text += "\u0600";
  Fixture f;
  f.view.setText(text + "12");
  f.draw();
  EXPECT_EQ(f.grid.rowText(1), "│" + text + "1│");
  EXPECT_EQ(f.grid.rowText(2), "│2         │");
  for (int x = 1; x <= 9; ++x) EXPECT_EQ(f.grid.at(x, 1).text, "\u0600") << x;
}

TEST(TextView, ALineOfEndlessMarksKeepsAFewAndShowsTheTextAfterThem) {
  // The counts lie on both sides of the limit: at the limit no mark is dropped, one above it drops
  // exactly one.
  for (const int count : {3, screen::maxMarksPerCell, screen::maxMarksPerCell + 1, 100000}) {
    std::string text = "x";
    for (int i = 0; i < count; ++i) text += "\xCC\x81";
    text += "after\nnext";
    const int kept = std::min(count, screen::maxMarksPerCell);
    std::string cell = "x";
    for (int i = 0; i < kept; ++i) cell += "\xCC\x81";

    EXPECT_EQ(plainLines(TextView::wrap(text, screen::Style{}, 10)),
              (std::vector<std::string>{cell + "after", "next"}))
        << count << " marks";
    Fixture f;
    f.view.setText(text);
    f.draw();
    EXPECT_EQ(f.grid.at(1, 1).text, cell) << count << " marks";
    // Marks take no cell: x and "after" fill 6 of the 10 columns, leaving 4 blanks.
    EXPECT_EQ(f.grid.rowText(1), "│" + cell + "after    │") << count << " marks";
    EXPECT_EQ(f.grid.rowText(2), "│next      │") << count << " marks";
  }
}

TEST(TextView, ScrollKeys) {
  // 10 lines, 4 shown: the first shown line goes from 0 to 6.
  struct Case {
    int startRow;
    bool startFollow;
    screen::Key key;
    int row;
    bool follow;
  };
  const screen::Key ctrlF = screen::Key::ctrl('f');
  const screen::Key ctrlB = screen::Key::ctrl('b');
  // A page is the 4 shown lines: PageDown goes from 1 to 5, while Ctrl-F from 3 would reach 7 and
  // stops at 6. Reaching the bottom this way leaves follow-the-end off; only End and G turn it on
  // here.
  const Case cases[] = {
      {3, false, screen::Key::special(screen::KeyCode::Home), 0, false},
      {3, true, screen::Key::character(U'g'), 0, false},
      {3, false, screen::Key::special(screen::KeyCode::End), 6, true},
      {0, false, screen::Key::character(U'G'), 6, true},
      {3, false, screen::Key::special(screen::KeyCode::Down), 4, false},
      {3, false, screen::Key::character(U'j'), 4, false},
      {6, false, screen::Key::special(screen::KeyCode::Down), 6, false},
      {6, true, screen::Key::special(screen::KeyCode::Down), 6, true},
      {3, false, screen::Key::special(screen::KeyCode::Up), 2, false},
      {0, false, screen::Key::character(U'k'), 0, false},
      {6, true, screen::Key::special(screen::KeyCode::Up), 5, false},
      {1, false, screen::Key::special(screen::KeyCode::PageDown), 5, false},
      {3, false, ctrlF, 6, false},
      {5, false, screen::Key::special(screen::KeyCode::PageUp), 1, false},
      {3, false, ctrlB, 0, false},
      {6, true, screen::Key::special(screen::KeyCode::PageUp), 2, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.setLines(10);
    f.view.scrollToBeginning();
    for (int i = 0; i < c.startRow; ++i) f.key(screen::Key::special(screen::KeyCode::Down));
    // With follow on, the next draw moves the view to row 6, so the 'g' case really starts there
    // and not at its startRow of 3.
    if (c.startFollow) f.view.scrollToEnd();
    f.draw();
    const std::string what = "from row " + std::to_string(c.startRow) + " follow " +
                             std::to_string(c.startFollow) + " key " +
                             std::to_string(static_cast<int>(c.key.code)) + "/" +
                             std::to_string(static_cast<int>(c.key.ch));
    EXPECT_TRUE(f.key(c.key)) << what;
    EXPECT_EQ(f.view.scrollRow(), c.row) << what;
    EXPECT_EQ(f.view.followsEnd(), c.follow) << what;
    EXPECT_EQ(f.grid.rowText(1), "│line" + std::to_string(c.row) + "     │") << what;
  }
}

TEST(TextView, EnterTabBacktabEscapeAreSwallowedOtherKeysNot) {
  Fixture f;
  f.setLines(10);
  // Leaves row 0, so a swallowed key that jumped to the beginning would be noticed.
  f.key(screen::Key::special(screen::KeyCode::Down));
  for (screen::KeyCode code : {screen::KeyCode::Enter, screen::KeyCode::Tab,
                               screen::KeyCode::Backtab, screen::KeyCode::Escape}) {
    EXPECT_TRUE(f.key(screen::Key::special(code))) << static_cast<int>(code);
  }
  EXPECT_EQ(f.view.scrollRow(), 1);
  EXPECT_FALSE(f.key(screen::Key::character(U'x')));
  EXPECT_FALSE(f.key(screen::Key::ctrl('c')));
  EXPECT_FALSE(f.key(screen::Key::special(screen::KeyCode::Left)));
}

TEST(TextView, FollowingTheEndShowsTheLastLinesOfEachNewText) {
  Fixture f;
  // Set before there is any text: the flag must outlast each setText.
  f.view.scrollToEnd();
  f.setLines(10);
  EXPECT_EQ(f.view.scrollRow(), 6);
  EXPECT_EQ(f.grid.rowText(4), "│line9     │");
  f.setLines(20);
  EXPECT_EQ(f.view.scrollRow(), 16);
  f.view.setText("[red]short");  // shorter than the pane: from its first line
  f.draw();
  EXPECT_EQ(f.view.scrollRow(), 0);
  EXPECT_TRUE(f.view.followsEnd());
  EXPECT_EQ(f.grid.rowText(1), "│short     │");
}

TEST(TextView, ReplacingTheTextKeepsTheScrollRowWithinTheNewText) {
  Fixture f;
  f.setLines(20);
  for (int i = 0; i < 8; ++i) f.key(screen::Key::special(screen::KeyCode::Down));
  EXPECT_EQ(f.view.scrollRow(), 8);
  // With 10 lines the last valid first row is 10 - 4 = 6, so row 8 is pulled back, not reset to 0.
  f.setLines(10);
  EXPECT_EQ(f.view.scrollRow(), 6);
  f.view.setText("[red]error");
  f.draw();
  EXPECT_EQ(f.view.scrollRow(), 0);
  EXPECT_EQ(f.grid.rowText(1), "│error     │");
}

TEST(TextView, SetTextCallsTheChangedFunction) {
  TextView view;
  std::vector<std::string> seen;
  // Reads the text from inside the callback, which proves that it is replaced before the function
  // runs. No draw is needed for the call.
  view.setChangedFunc([&] { seen.push_back(view.text()); });
  view.setText("a");
  view.setText("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(TextView, MouseFocusAndWheel) {
  Fixture f;
  f.setLines(6);  // rows 0..2
  EXPECT_TRUE(f.mouse(screen::MouseAction::Press));
  EXPECT_EQ(f.focus, &f.view);

  EXPECT_TRUE(f.mouse(screen::MouseAction::WheelDown));
  EXPECT_EQ(f.view.scrollRow(), 1);
  EXPECT_FALSE(f.view.followsEnd());
  EXPECT_TRUE(f.mouse(screen::MouseAction::WheelDown));  // the last line comes into view
  EXPECT_EQ(f.view.scrollRow(), 2);
  EXPECT_TRUE(f.view.followsEnd());
  // Still following, so the row becomes 8 - 4 = 4.
  f.setLines(8);
  EXPECT_EQ(f.view.scrollRow(), 4);
  EXPECT_TRUE(f.mouse(screen::MouseAction::WheelUp));
  EXPECT_EQ(f.view.scrollRow(), 3);
  EXPECT_FALSE(f.view.followsEnd());
  // Following would give row 8; staying at 3 shows that the wheel turned it off.
  f.setLines(12);
  EXPECT_EQ(f.view.scrollRow(), 3);
}

// Press alone takes the focus, so the click events must report themselves unused and leave it
// untouched.
TEST(TextView, ClickAndDoubleClickAreNotUsed) {
  Fixture f;
  EXPECT_FALSE(f.mouse(screen::MouseAction::Click));
  EXPECT_FALSE(f.mouse(screen::MouseAction::DoubleClick));
  EXPECT_EQ(f.focus, nullptr);
}

}  // namespace
}  // namespace tui

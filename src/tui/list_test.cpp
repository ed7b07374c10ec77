/*
 * Checks the list from outside: events go in through a fixture, and the tests read back the drawn
 * cells, the offsets, the current entry and a log of notifications. The fixture draws once when
 * built and again after each key or mouse event, so expectations see the state after drawing has
 * clamped the offsets. Tests that change entries or size directly draw themselves where they read
 * the grid before the next event. Many expected numbers follow from the frame, which takes one
 * cell on each side: a 20 by 6 grid leaves 18 columns and 4 rows.
 */
#include "tui/list.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

/// A framed list of `count` entries "unit0.service"... in a rect of the given size, with its
/// notifications recorded.
struct Fixture {
  // The handlers capture this, so a fixture must stay where it was built: a copy would log into
  // the original. The entries are added before the handlers are set, and the log starts empty.
  // Each name with a one-digit number is 13 columns wide.
  explicit Fixture(int count, screen::Size size = {20, 6}) : grid(size) {
    list.setBorder(true);
    for (int i = 0; i < count; ++i) list.addItem("unit" + std::to_string(i) + ".service");
    list.setChangedFunc([this](int i, const std::string& text) {
      log.push_back("change " + std::to_string(i) + " " + text);
    });
    list.setSelectedFunc([this](int i, const std::string& text) {
      log.push_back("select " + std::to_string(i) + " " + text);
    });
    list.setRect(grid.bounds());
    draw();
  }
  void draw() { list.draw(grid, nullptr); }
  // Returns what handleKey() answered, taken before the redraw. The focus callback only records
  // the widget it is given.
  bool key(screen::Key k) {
    const bool used = list.handleKey(k, [this](Widget* w) { focus = w; });
    draw();
    return used;
  }
  // Sends the left button with each action, the wheel included; handleMouse() looks at the button
  // for clicks only.
  bool mouse(screen::MouseAction action, screen::Point pos) {
    const bool used = list.handleMouse({action, screen::MouseButton::Left, pos, 0},
                                       [this](Widget* w) { focus = w; });
    draw();
    return used;
  }

  List list;
  screen::CellGrid grid;
  std::vector<std::string> log;
  // Stays null until the list asks for the focus, so a test can tell that an event did not ask.
  Widget* focus = nullptr;
};

screen::Key special(screen::KeyCode code) { return screen::Key::special(code); }

TEST(List, DrawsEntriesWithTheCurrentRowHighlightedAcrossTheWidth) {
  Fixture f(2, {12, 4});
  f.list.draw(f.grid, nullptr);  // highlighted whether focused or not
  EXPECT_EQ(f.grid.toString(),
            "┌──────────┐\n"
            "│unit0.serv│\n"
            "│unit1.serv│\n"
            "└──────────┘");
  const screen::Style highlighted{screen::palette::black, screen::palette::white, 0, {}};
  const screen::Style normal{screen::palette::white, screen::palette::black, 0, {}};
  for (int x = 1; x <= 10; ++x) {
    EXPECT_EQ(f.grid.at(x, 1).style, highlighted) << x;
    EXPECT_EQ(f.grid.at(x, 2).style, normal) << x;
  }
  // The highlight covers the inner width only; the frame cell beside the current row keeps the
  // normal style.
  EXPECT_EQ(f.grid.at(0, 1).style, normal);
}

TEST(List, EntriesAreReadAsMarkup) {
  Fixture f(0, {12, 3});
  // "[red]" is taken as a tag and vanishes, while "[1]" is no tag and is drawn as text.
  f.list.addItem("[red]a[1]b");
  f.draw();
  EXPECT_EQ(f.grid.rowText(1), "│a[1]b     │");
  // The tag changes only the foreground: entry 0 is current, so the white background of the
  // highlight stays.
  EXPECT_EQ(f.grid.at(1, 1).style,
            (screen::Style{screen::palette::red, screen::palette::white, 0, {}}));
}

TEST(List, KeysMoveTheCurrentEntry) {
  // 10 entries, 4 rows inside the frame.
  struct Case {
    int start;
    screen::Key key;
    int current;
  };
  // Down and Up wrap at the ends, the page keys stop there. A page is the 4 inner rows: from 0 to
  // 4, but from 7 to min(9, 11) = 9, and from 2 back to max(0, -2) = 0.
  const Case cases[] = {
      {0, special(screen::KeyCode::Down), 1},     {9, special(screen::KeyCode::Down), 0},
      {0, special(screen::KeyCode::Tab), 1},      {9, special(screen::KeyCode::Tab), 0},
      {5, special(screen::KeyCode::Up), 4},       {0, special(screen::KeyCode::Up), 9},
      {0, special(screen::KeyCode::Backtab), 9},  {3, special(screen::KeyCode::Backtab), 2},
      {6, special(screen::KeyCode::Home), 0},     {2, special(screen::KeyCode::End), 9},
      {0, special(screen::KeyCode::PageDown), 4}, {7, special(screen::KeyCode::PageDown), 9},
      {9, special(screen::KeyCode::PageDown), 9}, {9, special(screen::KeyCode::PageUp), 5},
      {2, special(screen::KeyCode::PageUp), 0},   {0, special(screen::KeyCode::PageUp), 0},
  };
  for (const Case& c : cases) {
    Fixture f(10, {20, 6});
    f.list.setCurrentItem(c.start);
    // Moving to a start other than 0 has already logged a change, which must not count for the key
    // under test.
    f.log.clear();
    EXPECT_TRUE(f.key(c.key)) << "from " << c.start << " key " << int(c.key.code);
    EXPECT_EQ(f.list.currentItem(), c.current) << "from " << c.start << " key " << int(c.key.code);
    // A key that leaves the current entry where it was, such as PageDown on the last one, must not
    // notify.
    const std::vector<std::string> want =
        c.current == c.start
            ? std::vector<std::string>{}
            : std::vector<std::string>{"change " + std::to_string(c.current) + " unit" +
                                       std::to_string(c.current) + ".service"};
    EXPECT_EQ(f.log, want) << "from " << c.start << " key " << int(c.key.code);
    // The current entry is always shown.
    EXPECT_LE(f.list.scrollOffset(), c.current);
    EXPECT_GT(f.list.scrollOffset() + 4, c.current);
  }
}

TEST(List, EnterAndSpaceSelectOtherKeysAreNotUsed) {
  Fixture f(3);
  f.list.setCurrentItem(1);
  f.log.clear();
  EXPECT_TRUE(f.key(special(screen::KeyCode::Enter)));
  EXPECT_TRUE(f.key(screen::Key::character(U' ')));
  EXPECT_EQ(f.log, (std::vector<std::string>{"select 1 unit1.service", "select 1 unit1.service"}));
  // The letter is a character key like the space, yet is refused: only a space without modifiers
  // selects. False leaves the key to the caller.
  for (screen::Key k : {special(screen::KeyCode::Escape), special(screen::KeyCode::Backspace),
                        special(screen::KeyCode::Delete), special(screen::KeyCode::F1),
                        screen::Key::character(U'j'), screen::Key::ctrl('n')}) {
    EXPECT_FALSE(f.key(k)) << int(k.code) << " " << static_cast<int>(k.ch);
  }
  EXPECT_EQ(f.list.currentItem(), 1);
  EXPECT_EQ(f.log.size(), 2u);
}

// With a count of 0 the wrapping moves would divide by zero and the handlers would be given an
// entry that does not exist, so each of these keys has to check the count first.
TEST(List, KeysOnAnEmptyListDoNothing) {
  Fixture f(0);
  for (screen::KeyCode code :
       {screen::KeyCode::Down, screen::KeyCode::Up, screen::KeyCode::Home, screen::KeyCode::End,
        screen::KeyCode::PageDown, screen::KeyCode::PageUp, screen::KeyCode::Enter}) {
    f.key(special(code));
  }
  EXPECT_EQ(f.list.currentItem(), 0);
  EXPECT_TRUE(f.log.empty());
}

TEST(List, RowsScrollToKeepTheCurrentEntryVisible) {
  Fixture f(10, {20, 6});
  f.key(special(screen::KeyCode::End));
  // The last of 10 entries lands on the bottom of 4 rows: 9 - 4 + 1 = 6.
  EXPECT_EQ(f.list.scrollOffset(), 6);
  EXPECT_EQ(f.grid.rowText(1), "│unit6.service     │");
  EXPECT_EQ(f.grid.rowText(4), "│unit9.service     │");
  f.key(special(screen::KeyCode::Down));  // wraps to the first
  EXPECT_EQ(f.list.scrollOffset(), 0);
  EXPECT_EQ(f.grid.rowText(1), "│unit0.service     │");
}

TEST(List, LeftAndRightShiftLongEntriesByTwoColumns) {
  Fixture f(0, {8, 3});          // 6 columns inside
  f.list.addItem("abcdefghij");  // 10 wide
  f.list.addItem("xy");
  f.draw();
  EXPECT_EQ(f.grid.rowText(1), "│abcdef│");
  struct Step {
    screen::KeyCode key;
    int shift;
    std::string row;
  };
  // The widest entry needs 10 - 6 = 4 columns of shift, so the third Right changes nothing. The
  // Left after it must act at once, which shows that the extra press was not counted.
  const Step steps[] = {
      {screen::KeyCode::Left, 0, "│abcdef│"},
      {screen::KeyCode::Right, 2, "│cdefgh│"},
      {screen::KeyCode::Right, 4, "│efghij│"},
      {screen::KeyCode::Right, 4, "│efghij│"},  // the end is shown
      {screen::KeyCode::Left, 2, "│cdefgh│"},
      {screen::KeyCode::Left, 0, "│abcdef│"},
      {screen::KeyCode::Left, 0, "│abcdef│"},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(f.key(special(s.key)));
    EXPECT_EQ(f.list.horizontalOffset(), s.shift) << int(s.key);
    EXPECT_EQ(f.grid.rowText(1), s.row) << int(s.key);
  }
}

// The measured width is kept between keys, so adding and clearing must both drop it; otherwise the
// limit would stay at that of the old entries.
TEST(List, ShiftFollowsEntriesAddedAfterIt) {
  Fixture f(0, {8, 3});  // 6 columns inside
  f.list.addItem("abcdefgh");
  f.key(special(screen::KeyCode::Right));
  f.key(special(screen::KeyCode::Right));
  // 8 columns in 6 need a shift of 2, so the second Right has no effect.
  EXPECT_EQ(f.list.horizontalOffset(), 2);
  f.list.addItem("abcdefghijkl");
  for (int i = 0; i < 4; ++i) f.key(special(screen::KeyCode::Right));
  // The new entry raises the need to 12 - 6 = 6, reached after two of the four presses.
  EXPECT_EQ(f.list.horizontalOffset(), 6);
  f.list.clear();
  f.list.addItem("abcdefg");
  for (int i = 0; i < 3; ++i) f.key(special(screen::KeyCode::Right));
  // 7 columns need only 1, which is rounded up to a full step of 2.
  EXPECT_EQ(f.list.horizontalOffset(), 2);
}

TEST(List, PlainTextIsShownAsWritten) {
  Fixture f(0, {14, 5});  // 12 columns and 3 rows inside
  f.list.setPlainText(true);
  f.list.addItem("a[red]b[[]c");
  f.list.addItem("[::b]x");
  f.draw();
  // Brackets are drawn and counted like other characters: the text takes 11 of the 12 columns and
  // leaves one blank.
  EXPECT_EQ(f.grid.rowText(1), "│a[red]b[[]c │");
  EXPECT_EQ(f.grid.rowText(2), "│[::b]x      │");
  EXPECT_EQ(f.grid.at(1, 1).style,
            (screen::Style{screen::palette::black, screen::palette::white, 0, {}}));
  EXPECT_EQ(f.grid.at(2, 2).style,
            (screen::Style{screen::palette::white, screen::palette::black, 0, {}}));
  EXPECT_EQ(f.list.itemText(0), "a[red]b[[]c");

  f.list.addItem("0123456789abcd");  // 14 wide, as written
  for (int i = 0; i < 3; ++i) f.key(special(screen::KeyCode::Right));
  // 14 columns as written, less the 12 inside, allow a shift of 2; further presses add nothing.
  EXPECT_EQ(f.list.horizontalOffset(), 2);
  EXPECT_EQ(f.grid.rowText(3), "│23456789abcd│");
}

TEST(List, SetItemsReplacesTheEntriesAndStartsAtTheTop) {
  Fixture f(8, {12, 5});  // 10 columns inside
  // Moves away from the start in all three positions first, so that the zeros expected below can
  // only come from the replacement.
  f.key(special(screen::KeyCode::End));
  f.key(special(screen::KeyCode::Right));
  ASSERT_EQ(f.list.currentItem(), 7);
  ASSERT_EQ(f.list.horizontalOffset(), 2);
  f.list.setItems({"a.service", "b.service"});
  f.draw();
  EXPECT_EQ(f.list.itemCount(), 2);
  EXPECT_EQ(f.list.itemText(1), "b.service");
  EXPECT_EQ(f.list.currentItem(), 0);
  EXPECT_EQ(f.list.scrollOffset(), 0);
  EXPECT_EQ(f.list.horizontalOffset(), 0);
  EXPECT_EQ(f.grid.rowText(1), "│a.service │");
}

TEST(List, EntriesMadeOnDemandAreMadeOnlyWhereNeeded) {
  // Ten thousand entries whose texts the list asks for: a frame asks for the rows it shows, a
  // move for the entry it hands to the handler, a shift for every entry once (to measure them).
  Fixture f(0, {12, 5});  // 10 columns, 3 rows inside
  int made = 0;
  f.list.setItems(10000, [&made](int i) {
    ++made;
    return i == 9999 ? std::string("the-widest-of-them.service") : "u" + std::to_string(i);
  });
  f.draw();
  // Setting the entries makes no text; the three come from the rows drawn.
  EXPECT_EQ(made, 3);
  EXPECT_EQ(f.list.itemCount(), 10000);
  EXPECT_EQ(f.list.itemText(9999), "the-widest-of-them.service");
  EXPECT_EQ(f.grid.rowText(1), "│u0        │");
  // The itemText() call above made a text too, so the count starts again.
  made = 0;
  f.key(special(screen::KeyCode::Down));
  EXPECT_EQ(f.log, std::vector<std::string>{"change 1 u1"});
  // One text for the change handler and three for the redraw.
  EXPECT_EQ(made, 1 + 3);
  made = 0;
  f.key(special(screen::KeyCode::Right));
  EXPECT_EQ(f.list.horizontalOffset(), 2);
  // Measuring goes through all 10000 entries although the widest is the last. The redraw clamps
  // the shift as well, but uses the width already measured, so it adds only its three rows.
  EXPECT_EQ(made, 10000 + 3);
  // Adding to entries made on demand asks for each text once more and stores it. The new entry
  // takes index 10000, and the earlier ones keep their indexes and texts.
  f.list.addItem("last");  // the entries become kept ones
  EXPECT_EQ(f.list.itemCount(), 10001);
  EXPECT_EQ(f.list.itemText(10000), "last");
  EXPECT_EQ(f.list.itemText(2), "u2");
}

TEST(List, NoShiftWhileEveryEntryFits) {
  // 13 columns fit into the 18 inside, so the largest shift is 0.
  Fixture f(2, {20, 4});
  f.key(special(screen::KeyCode::Right));
  EXPECT_EQ(f.list.horizontalOffset(), 0);
}

TEST(List, ShiftIsClampedToWhatTheWidestEntryNeeds) {
  // A long name shifted as far as it goes in a narrow list; then the list grows wider.
  struct Case {
    const char* what;
    int widthAfter;
    int shift;
    std::string shortRow;
  };
  // The new limit is 114 less the new inner width. At 198 columns nothing is cut off and the shift
  // falls to 0; at 98 it falls to 16, which moves the 9 columns of the short entry wholly out of
  // view.
  const Case cases[] = {
      {.what = "wide enough for every entry",
       .widthAfter = 200,
       .shift = 0,
       .shortRow = "│a.service" + std::string(189, ' ') + "│"},
      {.what = "wider, still too narrow",
       .widthAfter = 100,
       .shift = 16,  // the last 98 columns of 114
       .shortRow = "│" + std::string(98, ' ') + "│"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(0, {80, 24});                              // 78 columns inside
    f.list.addItem(std::string(106, 'x') + ".service");  // 114 wide
    f.list.addItem("a.service");
    f.draw();
    // 18 presses reach 114 - 78 = 36; the other 132 must not add up to a larger shift.
    for (int i = 0; i < 150; ++i) f.key(special(screen::KeyCode::Right));
    ASSERT_EQ(f.list.horizontalOffset(), 36);
    // Only the size changes and no key follows, so it is drawing itself that has to lower the
    // shift.
    f.grid = screen::CellGrid({c.widthAfter, 24});
    f.list.setRect(f.grid.bounds());
    f.draw();
    EXPECT_EQ(f.list.horizontalOffset(), c.shift);
    EXPECT_EQ(f.grid.rowText(2), c.shortRow);
  }
}

TEST(List, ShiftKeepsWideCharactersWhole) {
  Fixture f(0, {8, 3});  // 6 columns inside
  // 9 columns in all: one for the letter and two for each of the four wide characters.
  f.list.addItem("a服务列表");
  f.draw();
  EXPECT_EQ(f.grid.rowText(1), "│a服务 │");  // 列 would need one cell more
  f.key(special(screen::KeyCode::Right));
  // 服 now starts one column left of the edge: its visible half is left blank.
  EXPECT_EQ(f.grid.rowText(1), "│ 务列 │");
}

TEST(List, ClickSelectsTheEntryOnItsRow) {
  // 3 entries in 4 inner rows: rows 1..3 hold entries, row 4 is empty, row 5 the bottom frame.
  struct Case {
    screen::Point pos;
    std::vector<std::string> log;
    int current;
  };
  // Only the row decides: the frame cells left and right of an entry count as that entry. The
  // selection is logged before the change, and a click on the current entry logs no change.
  const Case cases[] = {
      {{5, 2}, {"select 1 unit1.service", "change 1 unit1.service"}, 1},
      {{0, 3}, {"select 2 unit2.service", "change 2 unit2.service"}, 2},   // left frame cell
      {{19, 3}, {"select 2 unit2.service", "change 2 unit2.service"}, 2},  // right frame cell
      {{5, 1}, {"select 0 unit0.service"}, 0},                             // already current
      {{5, 0}, {}, 0},                                                     // top frame
      {{5, 4}, {}, 0},                                                     // below the last entry
      {{5, 5}, {}, 0},                                                     // bottom frame
  };
  for (const Case& c : cases) {
    Fixture f(3, {20, 6});
    EXPECT_TRUE(f.mouse(screen::MouseAction::Click, c.pos)) << c.pos.x << "," << c.pos.y;
    // The list takes the focus before it looks for an entry, so clicks on the frame or below the
    // last entry give it the focus as well.
    EXPECT_EQ(f.focus, &f.list) << c.pos.x << "," << c.pos.y;
    EXPECT_EQ(f.log, c.log) << c.pos.x << "," << c.pos.y;
    EXPECT_EQ(f.list.currentItem(), c.current) << c.pos.x << "," << c.pos.y;
  }
}

TEST(List, PressAndDoubleClickDoNothing) {
  Fixture f(3);
  f.mouse(screen::MouseAction::Press, {5, 2});
  f.mouse(screen::MouseAction::Release, {5, 2});
  f.mouse(screen::MouseAction::DoubleClick, {5, 2});
  // These actions are turned down before the focus is asked for.
  EXPECT_EQ(f.focus, nullptr);
  EXPECT_TRUE(f.log.empty());
  EXPECT_EQ(f.list.currentItem(), 0);
}

TEST(List, ClickOnAScrolledListPicksTheShownEntry) {
  Fixture f(10, {20, 6});
  f.key(special(screen::KeyCode::End));  // shows 6..9
  f.log.clear();
  // Row 1 is the first inner row, so the entry is the offset plus 0, which is 6.
  f.mouse(screen::MouseAction::Click, {3, 1});
  EXPECT_EQ(f.log, (std::vector<std::string>{"select 6 unit6.service", "change 6 unit6.service"}));
}

TEST(List, WheelScrollsWithoutLeavingTheCurrentEntry) {
  Fixture f(10, {20, 6});  // 4 rows
  f.list.setCurrentItem(2);
  f.log.clear();
  // Down: the current entry (2) may go up to the top row, no further.
  const int downOffsets[] = {1, 2, 2};
  for (int want : downOffsets) {
    EXPECT_TRUE(f.mouse(screen::MouseAction::WheelDown, {5, 2}));
    EXPECT_EQ(f.list.scrollOffset(), want);
  }
  EXPECT_EQ(f.grid.rowText(1), "│unit2.service     │");
  // With 4 rows, entry 2 stays in view at offsets 1 and 0, so here the top of the list ends the
  // scrolling.
  const int upOffsets[] = {1, 0, 0};
  for (int want : upOffsets) {
    EXPECT_TRUE(f.mouse(screen::MouseAction::WheelUp, {5, 2}));
    EXPECT_EQ(f.list.scrollOffset(), want);
  }
  EXPECT_EQ(f.list.currentItem(), 2);
  // The wheel moves rows only, so no change is notified.
  EXPECT_TRUE(f.log.empty());

  // Up: the current entry may go down to the bottom row, no further.
  f.key(special(screen::KeyCode::End));  // offset 6, current 9 on the bottom row
  f.mouse(screen::MouseAction::WheelUp, {5, 2});
  // Offset 5 would show entries 5 to 8 and lose the current one, 9.
  EXPECT_EQ(f.list.scrollOffset(), 6);
  f.key(special(screen::KeyCode::Up));  // current 8
  f.mouse(screen::MouseAction::WheelUp, {5, 2});
  EXPECT_EQ(f.list.scrollOffset(), 5);
  f.mouse(screen::MouseAction::WheelUp, {5, 2});
  // With entry 8 current, one step to offset 5 puts it on the bottom row; a second would push it
  // out.
  EXPECT_EQ(f.list.scrollOffset(), 5);
}

TEST(List, WheelNeverScrollsPastTheLastEntry) {
  Fixture f(5, {20, 6});
  f.key(special(screen::KeyCode::End));  // current 4, offset 1
  f.mouse(screen::MouseAction::WheelDown, {5, 2});
  // Entry 4 could still move up towards the top row; what stops the wheel is that 5 entries in 4
  // rows allow an offset of at most 1.
  EXPECT_EQ(f.list.scrollOffset(), 1);
}

TEST(List, ClearResetsEverything) {
  Fixture f(10);
  f.key(special(screen::KeyCode::End));
  // Not followed by a draw, so the zeros come from clear() and not from the clamping that drawing
  // does.
  f.list.clear();
  EXPECT_EQ(f.list.itemCount(), 0);
  EXPECT_EQ(f.list.currentItem(), 0);
  EXPECT_EQ(f.list.scrollOffset(), 0);
}

}  // namespace
}  // namespace tui

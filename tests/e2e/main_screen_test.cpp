// The main screen as a user sees it: frames, titles, the list, the details pane and the buttons.

#include "main_screen.h"

#include <string>
#include <vector>

#include "sandbox.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

// The RGB value of a palette index: the sixteen named colours, then xterm's 6x6x6 cube and
// grey ramp.
uint32_t paletteRgb(uint8_t index) {
  // Indexes 0 to 15 are looked up here, while the two ranges after them are computed.
  static const uint32_t named[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                     0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                     0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (index < 16) return named[index];
  if (index >= 232) {
    // The ramp runs in steps of 10, from 8 for index 232 to 238 for index 255, with the same value
    // in all three channels.
    uint32_t v = 8 + 10 * (index - 232u);
    return v << 16 | v << 8 | v;
  }
  // The first step of the cube is larger than the others: the levels are 0, 95, 135, 175, 215 and
  // 255.
  auto level = [](uint32_t n) { return n == 0 ? 0u : 55 + 40 * n; };
  uint32_t i = index - 16u;
  // The offset is read as a three-digit number in base 6: red, green, blue. Index 22 gives 6,
  // digits 0 1 0, and so 0x005F00.
  return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
}

// Near enough to be the same colour to the eye: every channel within 32 steps.
bool closeColours(uint32_t a, uint32_t b) {
  for (int shift : {16, 8, 0}) {
    // The channels become signed before the subtraction, since an unsigned difference would wrap
    // when b is the larger. For 0x006400 and 0x005F00 the green channels differ by 5.
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -32 || d > 32) return false;
  }
  return true;
}

// GoogleTest builds a new fixture for each test, so units added in one don't show up in the next.
// The sessions are locals of the test bodies and end before the sandbox does.
class MainScreen : public ::testing::Test {
 protected:
  Sandbox sandbox;
};

TEST_F(MainScreen, ListsServiceEntriesInByteOrderInsideFramedTitledPanes) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("B.service");
  sandbox.addUnit("_c.service");
  // The timer and the folder must be left out of the list: one has the wrong suffix, the other is
  // no file. The link to /dev/null below stays in.
  sandbox.addUnit("foo.timer");
  sandbox.addFolder("dir.service");
  sandbox.addLink("masked.service", "/dev/null");
  auto t = sandbox.start();
  // B.service comes first in byte order (B is 0x42, _ is 0x5F, a is 0x61), so its details are the
  // ones shown at the start.
  ASSERT_TRUE(waitForDetails(*t, statusMarker("B.service")));

  EXPECT_TRUE(t->altScreen());
  EXPECT_EQ(listEntries(*t), (Strings{"B.service", "_c.service", "a.service", "masked.service"}));

  MainLayout l(*t);
  // The middle row stands for the vertical sides: with 24 rows, bottom is 22 and mid is 11.
  const int bottom = l.frameBottom(), mid = bottom / 2;
  struct FrameCell {
    Pos at;
    const char* text;
  } frame[] = {
      // The list has the focus: double lines.
      {{0, 0}, "╔"},
      {{0, l.listRight()}, "╗"},
      {{bottom, 0}, "╚"},
      {{bottom, l.listRight()}, "╝"},
      {{mid, 0}, "║"},
      {{bottom, 10}, "═"},
      // The details pane has not: single lines.
      {{0, l.detailsLeft()}, "┌"},
      {{0, l.detailsRight()}, "┐"},
      {{bottom, l.detailsLeft()}, "└"},
      {{bottom, l.detailsRight()}, "┘"},
      {{mid, l.detailsRight()}, "│"},
      {{bottom, l.detailsLeft() + 10}, "─"},
  };
  for (const auto& f : frame) {
    SCOPED_TRACE(::testing::PrintToString(f.at) + " expecting " + f.text + "\n" + t->dump());
    Cell c = t->cell(f.at.row, f.at.col);
    EXPECT_EQ(c.text, f.text);
    EXPECT_EQ(c.shownFg(), Color::palette(15));
    EXPECT_EQ(c.shownBg(), Color::palette(0));
  }

  struct Title {
    const char* text;
    int first, last;  // the columns between the corners
  } titles[] = {{listTitle, 1, l.listRight() - 1},
                {detailsTitle, l.detailsLeft() + 1, l.detailsRight() - 1}};
  for (const auto& title : titles) {
    SCOPED_TRACE(title.text);
    auto at = t->find(title.text);
    // The position is dereferenced below, so a missing title has to end the test here.
    ASSERT_TRUE(at.has_value()) << t->dump();
    EXPECT_EQ(at->row, 0);
    EXPECT_GE(at->col, title.first);
    EXPECT_LE(at->col, title.last);
    // The titles begin with a blank, so the colour is read one cell further, on the first visible
    // character.
    EXPECT_EQ(t->cell(0, at->col + 1).shownFg(), Color::palette(15));
  }

  // The current entry, black on white across the whole inner width; the others white on black.
  for (int col = 1; col < l.listRight(); ++col) {
    SCOPED_TRACE("current row, column " + std::to_string(col));
    EXPECT_EQ(t->cell(1, col).shownFg(), Color::palette(0));
    EXPECT_EQ(t->cell(1, col).shownBg(), Color::palette(15));
  }
  EXPECT_EQ(t->cell(2, 1).shownFg(), Color::palette(15));
  EXPECT_EQ(t->cell(2, 1).shownBg(), Color::palette(0));
  // The screen's own background is black, not the terminal's default.
  EXPECT_EQ(t->cell(mid, 20).shownBg(), Color::palette(0));
}

TEST_F(MainScreen, ButtonsShareTheLastRowWithTheirColours) {
  sandbox.addUnit("a.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  MainLayout l(*t);

  struct Button {
    const char* label;
    uint32_t background;
  } buttons[] = {{addLabel, 0x006400}, {deleteLabel, 0x8B0000}, {quitLabel, 0xA9A9A9}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(buttons[i].label);
    auto [first, last] = l.buttonColumns(i);
    auto at = t->find(buttons[i].label);
    ASSERT_TRUE(at.has_value()) << t->dump();
    EXPECT_EQ(at->row, l.buttonRow());
    EXPECT_GE(at->col, first);
    EXPECT_LE(at->col, last);
    // Every column of the span is checked, so neighbouring buttons must meet without a gap or an
    // overlap.
    for (int col = first; col <= last; ++col)
      EXPECT_EQ(t->cell(l.buttonRow(), col).shownBg(), Color::fromRgb(buttons[i].background))
          << "column " << col;
    // " [ " then the first Chinese character of the label.
    EXPECT_EQ(t->cell(l.buttonRow(), at->col + 3).shownFg(), Color::palette(15));
    EXPECT_EQ(t->cell(l.buttonRow(), at->col + 1).text, "[");
  }
}

TEST_F(MainScreen, DetailsShowStatusAndJournalExactlyAsPrinted) {
  sandbox.addUnit("web.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("web.service")));

  // The journal part is read without a wait of its own, so this relies on status and journal
  // appearing together.
  Strings lines = detailsLines(*t);
  // Only the first 12 rows are compared. A shorter pane would be filled up with empty strings and
  // fail the comparison rather than read past the end.
  lines.resize(12);
  EXPECT_EQ(lines, (Strings{
                       statusHeading,
                       "● web.service - stand-in unit",
                       "     Loaded: loaded (stand-in)",
                       "status-stderr web.service",
                       "     Active: active (running)",
                       "",
                       "",
                       journalHeading,
                       // Brackets in the output are text, never tags.
                       "nginx[1234]: [INFO] up web.service",
                       "journal-stderr web.service",
                       "Jan 01 host journal-tail web.service",
                       "",
                   }))
      << t->dump();

  MainLayout l(*t);
  // Rows in the table below are the index in lines plus 1, because row 0 is the frame: the journal
  // heading is lines[7] and sits on row 8.
  const int left = l.detailsLeft() + 1;
  struct Style {
    const char* what;
    Pos at;
    Color fg;
    bool bold;
  } styles[] = {
      {"status heading", {1, left}, Color::palette(11), true},
      // After the heading's [-:-] the colours are back to white, and bold stays on.
      {"status text", {4, left}, Color::palette(15), true},
      {"journal heading", {8, left}, Color::palette(2), true},
      {"journal line before [INFO]", {9, left}, Color::palette(15), true},
      {"journal line after [INFO]", {9, left + 20}, Color::palette(15), true},
      {"next journal line", {10, left}, Color::palette(15), true},
  };
  for (const auto& s : styles) {
    SCOPED_TRACE(s.what);
    Cell c = t->cell(s.at.row, s.at.col);
    EXPECT_EQ(c.shownFg(), s.fg);
    EXPECT_EQ(c.bold, s.bold);
    EXPECT_EQ(c.shownBg(), Color::palette(0));
  }
  EXPECT_EQ(t->cell(9, left + 14).text, "I");
}

TEST_F(MainScreen, DownShowsTheLoadingTextThenTheNextUnitsDetails) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  // The delay keeps the loading text up long enough to be seen; without it the details could
  // replace it before the test looks.
  sandbox.setSlow("b.service", 1);
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));

  t->key(Key::Down);
  ASSERT_TRUE(waitForDetails(*t, loadingText));
  EXPECT_EQ(detailsLines(*t)[0], loadingText);
  EXPECT_EQ(t->cell(2, 1).shownBg(), Color::palette(15)) << "b.service is the current entry";
  EXPECT_EQ(t->cell(1, 1).shownBg(), Color::palette(0));

  ASSERT_TRUE(waitForDetails(*t, statusMarker("b.service")));
  EXPECT_EQ(detailsLines(*t)[0], statusHeading);
  // New details replace the old ones. This also means that the later wait for a.service can't be
  // met by text left over from the start.
  EXPECT_EQ(detailsText(*t).find(statusMarker("a.service")), std::string::npos);

  // Down past the last entry comes back to the first.
  t->key(Key::Down);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  EXPECT_EQ(t->cell(1, 1).shownBg(), Color::palette(15));
}

TEST_F(MainScreen, AClickOnAnEntrySelectsItAndShowsItsDetails) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  sandbox.addUnit("c.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  // Row 0 is the frame, so row 3 is the third entry. Column 5 is just a cell inside the list.
  t->click(3, 5);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("c.service")));
  EXPECT_EQ(t->cell(3, 1).shownBg(), Color::palette(15));
}

TEST_F(MainScreen, WithoutTruecolorRgbColoursBecomeNearPaletteColours) {
  sandbox.addUnit("a.service");
  SpawnOptions o = sandbox.options();
  // Without this variable the program is expected to fall back to palette colours; the rest of the
  // environment stays as the sandbox gives it.
  unsetVariable(o.env, "COLORTERM");
  auto t = sandbox.start(o);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  MainLayout l(*t);
  const uint32_t wanted[] = {0x006400, 0x8B0000, 0xA9A9A9};
  for (int i = 0; i < 3; ++i) {
    // One cell at the button's centre stands for the whole button here.
    Color shown = t->cell(l.buttonRow(), l.buttonCentre(i).col).shownBg();
    // The index has a meaning only for a palette colour, so the kind is checked before the index
    // is turned into RGB.
    EXPECT_EQ(shown.kind, Color::Kind::Palette) << "button " << i << ": " << shown.toString();
    EXPECT_TRUE(closeColours(paletteRgb(shown.index), wanted[i]))
        << "button " << i << ": " << shown.toString() << " for #" << std::hex << wanted[i];
  }
  // Palette colours stay what they are.
  EXPECT_EQ(t->cell(1, l.detailsLeft() + 1).shownFg(), Color::palette(11));
  EXPECT_EQ(t->cell(1, 1).shownBg(), Color::palette(15));
}

TEST_F(MainScreen, ABiggerTerminalGetsTheSameLayoutAtItsSize) {
  sandbox.addUnit("a.service");
  SpawnOptions o = sandbox.options();
  o.rows = 30;
  // An odd width shows how the halves are rounded: 101 / 2 is 50, so the list takes columns 0-49
  // and the details pane 50-100.
  o.cols = 101;
  auto t = sandbox.start(o);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  MainLayout l(*t);
  EXPECT_EQ(t->cell(0, 49).text, "╗");
  EXPECT_EQ(t->cell(0, 50).text, "┌");
  EXPECT_EQ(t->cell(28, 100).text, "┘");
  // At width 101 the buttons get 33, 34 and 34 columns, so delete ends at 66 and quit starts at
  // 67. The two cells below check the colours on both sides of that border.
  EXPECT_EQ(l.buttonColumns(2), (std::pair<int, int>{67, 100}));
  EXPECT_EQ(t->cell(29, 66).shownBg(), Color::fromRgb(0x8B0000));
  EXPECT_EQ(t->cell(29, 67).shownBg(), Color::fromRgb(0xA9A9A9));
}

}  // namespace
}  // namespace e2e

/*
 * Compares the exact bytes renderDiff produces, and the colours terminalColors picks, with tables
 * of expected values; no terminal takes part. The byte tests build small grids with gridOf, change
 * single cells where needed, and pass rows of previous frame, next frame and capabilities to
 * check, which renders each row and compares. The colour tests call terminalColors directly, with
 * capabilities from colours() or linuxConsole(). The tests share only constants and helpers, so
 * they can run in any order.
 */
#include "term/writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "event_printing.h"
#include "screen/width.h"
#include "term/color_map.h"

namespace term {
namespace {

using screen::CellGrid;
using screen::Color;
using screen::Style;
using testing_support::escapeBytes;

// Hides the cursor, resets the attributes, homes and erases, in that order. The reset comes before
// the erase because many terminals fill erased cells with the current background. Homing leaves
// the cursor at row 1, column 1, which is why the expected first row follows without a move of its
// own.
const std::string clearScreen = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
const Style plain{};  // the terminal's default colours

// The width is taken from the first row alone, in columns and not bytes: "你c" makes a grid three
// columns wide. An empty list throws at rows.at(0).
CellGrid gridOf(const std::vector<std::string>& rows, const Style& style = plain) {
  CellGrid grid({screen::textWidth(rows.at(0)), static_cast<int>(rows.size())}, style);
  for (std::size_t y = 0; y < rows.size(); ++y) grid.print(0, static_cast<int>(y), rows[y], style);
  return grid;
}

/// Four cells, the middle two in bold.
CellGrid boldMiddle(const std::string& text) {
  CellGrid grid = gridOf({text});
  grid.at(1, 0).style.attrs = screen::attr::bold;
  grid.at(2, 0).style.attrs = screen::attr::bold;
  return grid;
}

// Takes the grid by value, so one base grid can serve several table rows with different cursors.
CellGrid withCursor(CellGrid grid, std::optional<screen::Point> cursor) {
  grid.setCursor(cursor);
  return grid;
}

// Sets only the colour fields; hyperlinks and bright backgrounds keep the defaults of
// Capabilities. colours(256) means palette output, colours(256, true) 24-bit output.
Capabilities colours(int count, bool trueColor = false) {
  Capabilities caps;
  caps.colors = count;
  caps.trueColor = trueColor;
  return caps;
}

struct Case {
  std::string name;
  // Empty stands for the first frame: check then passes a null pointer.
  std::optional<CellGrid> previous;
  CellGrid next;
  std::string expected;
  // Last and defaulted, so that rows about cells or cursors can leave it out.
  Capabilities caps = {};
};

void check(const std::vector<Case>& table) {
  for (const Case& c : table) {
    const std::string bytes = renderDiff(c.previous ? &*c.previous : nullptr, c.next, c.caps);
    // EXPECT and not ASSERT, so one failing row does not hide the results of the rows after it.
    EXPECT_EQ(escapeBytes(bytes), escapeBytes(c.expected)) << c.name;
  }
}

TEST(RenderDiff, SendsOnlyChangedCells) {
  // Cursor moves count from 1 and name the row first, so the cell at x 1, y 1 is "2;2H". The gap
  // rows follow from length: rewriting the unchanged "bc" costs two bytes where a move costs six,
  // while the ten cells from b to k would cost more than the seven bytes of "\x1b[1;12H". Over the
  // bold gap even two cells are skipped, as writing them would also need a style change there and
  // back.
  check({
      {"first frame: clear, then every cell", std::nullopt, gridOf({"ab", "cd"}),
       clearScreen + "ab\x1b[2;1Hcd"},
      {"same frame: nothing", gridOf({"abc"}), gridOf({"abc"}), ""},
      {"one cell", gridOf({"abc", "def"}), gridOf({"abc", "dXf"}), "\x1b[2;2HX"},
      {"a run of cells after one move", gridOf({"abcd"}), gridOf({"aXYd"}), "\x1b[1;2HXY"},
      {"a short gap is written over", gridOf({"abcd"}), gridOf({"XbcY"}), "\x1b[1;1HXbcY"},
      {"a long gap is skipped", gridOf({"abcdefghijkl"}), gridOf({"XbcdefghijkY"}),
       "\x1b[1;1HX\x1b[1;12HY"},
      {"a gap in another style is skipped", boldMiddle("abcd"), boldMiddle("XbcY"),
       "\x1b[1;1HX\x1b[1;4HY"},
      {"resized: clear and resend", gridOf({"ab"}), gridOf({"abc"}), clearScreen + "abc"},
      {"resized in height", gridOf({"ab"}), gridOf({"ab", "cd"}), clearScreen + "ab\x1b[2;1Hcd"},
  });
}

TEST(RenderDiff, WritesStylesAndResetsAtTheEnd) {
  Style bold = plain;
  bold.attrs = screen::attr::bold;
  // Sent as 91 on 40: this palette's red is the bright one, and its black is the same background
  // that the screen style uses.
  Style red{screen::palette::red, screen::palette::black, 0, {}};
  Style all = plain;
  all.attrs = screen::attr::bold | screen::attr::dim | screen::attr::italic |
              screen::attr::underline | screen::attr::blink | screen::attr::reverse |
              screen::attr::strikethrough;
  Style screen = screen::screenStyle();
  // Seven attributes plus five parameters for each 24-bit colour make 17, one over the 16 that the
  // row below allows in a sequence. The whole background therefore moves to a second sequence.
  Style allRgb = all;
  allRgb.fg = Color::fromRgb(0x010203);
  allRgb.bg = Color::fromRgb(0x040506);

  // Each cell needs a different kind of change. Leaving bold takes a reset, so the second cell
  // sends "0;97;40"; the third keeps the black background and sends only its new foreground, 91.
  CellGrid mixed = gridOf({"abc"});
  mixed.at(0, 0).style = bold;
  mixed.at(1, 0).style = screen;
  mixed.at(2, 0).style = red;
  // The reset that ends bold already leaves the terminal in the plain state, so no second reset is
  // expected after the b.
  CellGrid boldThenPlain = gridOf({"ab"});
  boldThenPlain.at(0, 0).style = bold;

  check({
      {"attribute off needs a reset", std::nullopt, boldThenPlain,
       clearScreen + "\x1b[1ma\x1b[0mb"},
      {"attributes, then colours, then a colour change alone", std::nullopt, mixed,
       clearScreen + "\x1b[1ma\x1b[0;97;40mb\x1b[91mc\x1b[0m"},
      {"every attribute", std::nullopt, gridOf({"x"}, all),
       clearScreen + "\x1b[1;2;3;4;5;7;9mx\x1b[0m"},
      {"more than 16 parameters: two sequences, no colour split", std::nullopt,
       gridOf({"x"}, allRgb),
       clearScreen + "\x1b[1;2;3;4;5;7;9;38;2;1;2;3m\x1b[48;2;4;5;6mx\x1b[0m", colours(256, true)},
      {"the screen's colours", gridOf({"ab"}), gridOf({"ab"}, screen),
       "\x1b[1;1H\x1b[97;40mab\x1b[0m"},
      {"default colours", gridOf({"a"}, screen), gridOf({"a"}), "\x1b[1;1Ha"},
  });
}

TEST(RenderDiff, MapsColoursToWhatTheTerminalHas) {
  // White text on the given background. The text colour is sent even though the cell is blank, so
  // each row shows what was chosen for both colours.
  const auto background = [](uint32_t rgb) {
    return gridOf({" "}, Style{screen::palette::white, Color::fromRgb(rgb), 0, {}});
  };
  // The default foreground adds no parameter, leaving the background's code alone in the sequence.
  const auto onPalette = [](uint8_t index) {
    return gridOf({" "}, Style{Color::defaultColor(), Color::palette(index), 0, {}});
  };
  // Holds the same blank as the next frames, so the style alone makes the cell differ. For the
  // 256-colour rows, 0x006400 lands on entry 22 (0x005F00), and 0xA9A9A9 on grey 248, which is 8 +
  // 16 * 10 = 168 per channel against the 169 asked for. With 8 colours a bright entry falls to
  // its dark twin: 12 becomes 4, sent as 44.
  const CellGrid blank = gridOf({" "});
  // The main buttons: dark green, dark red and dark gray under a white label.
  check({
      {"24-bit green", blank, background(0x006400), "\x1b[1;1H\x1b[97;48;2;0;100;0m \x1b[0m",
       colours(256, true)},
      {"24-bit red", blank, background(0x8B0000), "\x1b[1;1H\x1b[97;48;2;139;0;0m \x1b[0m",
       colours(256, true)},
      {"24-bit gray", blank, background(0xA9A9A9), "\x1b[1;1H\x1b[97;48;2;169;169;169m \x1b[0m",
       colours(256, true)},
      {"256: green from the cube", blank, background(0x006400), "\x1b[1;1H\x1b[97;48;5;22m \x1b[0m",
       colours(256)},
      {"256: red from the cube", blank, background(0x8B0000), "\x1b[1;1H\x1b[97;48;5;88m \x1b[0m",
       colours(256)},
      {"256: gray from the greys", blank, background(0xA9A9A9),
       "\x1b[1;1H\x1b[97;48;5;248m \x1b[0m", colours(256)},
      {"16: green", blank, background(0x006400), "\x1b[1;1H\x1b[97;42m \x1b[0m", colours(16)},
      {"16: maroon", blank, background(0x8B0000), "\x1b[1;1H\x1b[97;41m \x1b[0m", colours(16)},
      {"16: silver, under black (white would fade)", blank, background(0xA9A9A9),
       "\x1b[1;1H\x1b[30;47m \x1b[0m", colours(16)},
      {"8: white becomes silver", blank, background(0x8B0000), "\x1b[1;1H\x1b[37;41m \x1b[0m",
       colours(8)},
      {"palette beyond 16 on 16", blank, onPalette(200), "\x1b[1;1H\x1b[105m \x1b[0m", colours(16)},
      {"palette beyond 16 on 256", blank, onPalette(200), "\x1b[1;1H\x1b[48;5;200m \x1b[0m",
       colours(256)},
      {"bright palette on 8", blank, onPalette(12), "\x1b[1;1H\x1b[44m \x1b[0m", colours(8)},
      {"no colours at all", blank, background(0x8B0000), "\x1b[1;1H ", colours(0)},
      {"no colours: dark on light in reverse video", blank,
       gridOf({" "}, Style{screen::palette::black, screen::palette::white, 0, {}}),
       "\x1b[1;1H\x1b[7m \x1b[0m", colours(0)},
      {"no colours: reverse of dark on light is plain", blank,
       gridOf({" "},
              Style{screen::palette::black, screen::palette::white, screen::attr::reverse, {}}),
       "\x1b[1;1H ", colours(0)},
      {"no colours: a highlight in reverse video", blank,
       gridOf({" "},
              Style{screen::palette::white, screen::palette::blue, screen::attr::highlight, {}}),
       "\x1b[1;1H\x1b[7m \x1b[0m", colours(0)},
      {"colours: a highlight changes nothing", blank,
       gridOf({" "},
              Style{screen::palette::white, screen::palette::blue, screen::attr::highlight, {}}),
       "\x1b[1;1H\x1b[97;104m \x1b[0m", colours(16)},
      {"no colours: other attributes stay", blank,
       gridOf({" "}, Style{screen::palette::blue, screen::palette::white, screen::attr::bold, {}}),
       "\x1b[1;1H\x1b[1;7m \x1b[0m", colours(0)},
  });
}

/// The colours of the tool's screens, as the toolkit and the screens draw them.
struct ScreenColours {
  std::string what;
  Color fg, bg;
  // The expected CellColors::reverse when the terminal has no colours.
  bool reverseWithoutColours;
};

TEST(TerminalColors, WithoutColoursReverseVideoMarksDarkTextOnALighterBackground) {
  using namespace screen::palette;
  // What counts is which of the two is lighter, not how light the background is: the quit button's
  // grey is pale, yet still darker than its white text, so it is not reversed. A default
  // background does not count as lighter than lime text, but white does count as lighter than
  // default text.
  const std::vector<ScreenColours> table = {
      {"list entry", white, black, false},
      {"current list entry", black, white, true},
      {"main button: add", white, Color::fromRgb(0x006400), false},
      {"main button: delete", white, Color::fromRgb(0x8B0000), false},
      {"main button: quit", white, Color::fromRgb(0xA9A9A9), false},
      {"focused button", blue, white, true},
      {"form label", yellow, black, false},
      {"input field", white, blue, false},
      {"dialog text", white, blue, false},
      {"dialog button", white, black, false},
      {"focused dialog button", black, white, true},
      {"message in colour", red, black, false},
      {"default colours", Color::defaultColor(), Color::defaultColor(), false},
      {"markup colour on the default background", lime, Color::defaultColor(), false},
      {"default text on white", Color::defaultColor(), white, true},
  };
  for (const auto& c : table) {
    const CellColors shown = terminalColors(c.fg, c.bg, colours(0));
    // Both colours must come back as the default, or colour codes would reach a terminal that has
    // none; reverse is the only distinction left.
    EXPECT_EQ(shown.fg, Color::defaultColor()) << c.what;
    EXPECT_EQ(shown.bg, Color::defaultColor()) << c.what;
    EXPECT_EQ(shown.reverse, c.reverseWithoutColours) << c.what;
  }
}

struct ColoursCase {
  std::string what;
  Color fg, bg;
  Capabilities caps;
  // Rows give only the foreground and background; reverse stays at its default.
  CellColors expected;
};

// Sixteen text colours, but backgrounds from the dark eight alone: a white background becomes
// silver and a blue one navy, while white text stays white.
Capabilities linuxConsole() {
  Capabilities caps = colours(16);
  caps.brightBackgrounds = false;
  return caps;
}

TEST(TerminalColors, ApproximatedColoursKeepTheTextReadable) {
  using namespace screen::palette;
  const Color quitGrey = Color::fromRgb(0xA9A9A9);
  // Text changes only when the mapped background calls for it. With 16 colours the quit grey
  // becomes silver, where white would fade, so the text turns black; on green the white stays.
  // Text of 0x0A0A0A on black maps to black itself and is moved to white. On the Linux console a
  // white background drops to silver, so silver text on it turns black.
  const std::vector<ColoursCase> table = {
      {"24-bit: as asked", white, quitGrey, colours(256, true), {white, quitGrey}},
      {"256: white on the nearest grey",
       white,
       quitGrey,
       colours(256),
       {white, Color::palette(248)}},
      {"16: white on silver would fade: black", white, quitGrey, colours(16), {black, silver}},
      {"16: white on green stays", white, Color::fromRgb(0x006400), colours(16), {white, green}},
      {"16: as asked", blue, white, colours(16), {blue, white}},
      {"16: text that maps onto its background",
       Color::fromRgb(0x0A0A0A),
       black,
       colours(16),
       {white, black}},
      {"8: white becomes silver", white, Color::fromRgb(0x8B0000), colours(8), {silver, maroon}},
      {"8: silver text that became the background", white, silver, colours(8), {black, silver}},
      {"linux: current entry on silver", black, white, linuxConsole(), {black, silver}},
      {"linux: focused button on silver", blue, white, linuxConsole(), {blue, silver}},
      {"linux: field on navy", white, blue, linuxConsole(), {white, navy}},
      {"linux: quit button", white, quitGrey, linuxConsole(), {black, silver}},
      {"linux: silver on white", silver, white, linuxConsole(), {black, silver}},
  };
  for (const auto& c : table) {
    EXPECT_EQ(terminalColors(c.fg, c.bg, c.caps), c.expected) << c.what;
  }
}

// Tries every pair of palette entries on the terminals that must fold 256 entries into 16 or
// fewer, where two different colours can land on the same one.
TEST(TerminalColors, NoTextTakesTheColourOfItsBackground) {
  for (const Capabilities& caps : {colours(8), colours(16), linuxConsole()}) {
    // The counters are int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int fg = 0; fg < 256; ++fg) {
      for (int bg = 0; bg < 256; ++bg) {
        // Entries of one colour (0 and 16 are both black) are asked to look alike.
        if (paletteRgb(static_cast<uint8_t>(fg)) == paletteRgb(static_cast<uint8_t>(bg))) continue;
        const CellColors shown = terminalColors(Color::palette(static_cast<uint8_t>(fg)),
                                                Color::palette(static_cast<uint8_t>(bg)), caps);
        // ASSERT stops at the first bad pair; a broken mapping could otherwise report thousands.
        ASSERT_NE(shown.fg, shown.bg) << fg << " on " << bg << " with " << caps.colors
                                      << " colours, bright backgrounds " << caps.brightBackgrounds;
      }
    }
  }
}

TEST(RenderDiff, WideCharactersAreWrittenOnce) {
  // Three columns: the wide character covers 0 and 1, and c sits in 2. The x printed at column 1
  // hits its right half, so both columns change and " x" is expected.
  CellGrid overRightHalf = gridOf({"你c"});
  overRightHalf.print(1, 0, "x", plain);  // blanks the left half
  CellGrid noRoom = gridOf({"abc"});
  // Assigned straight to the cell instead of printed, to get a character of width 2 into the last
  // column, where its right half has no place.
  noRoom.at(2, 0) = screen::Cell{"你", plain, 2};

  // In "narrow to wide" the c stays in column 2 and is not sent again. Terminals disagree on how
  // far an emoji advances the cursor, so the a after it gets an absolute move to column 3, which
  // holds whatever the terminal did.
  check({
      {"wide then narrow", std::nullopt, gridOf({"你a"}), clearScreen + "你a"},
      {"narrow to wide", gridOf({"abc"}), gridOf({"你c"}), "\x1b[1;1H你"},
      {"wide moves right", gridOf({"你c"}), gridOf({"a你"}), "\x1b[1;1Ha你"},
      {"right half overwritten", gridOf({"你c"}), overRightHalf, "\x1b[1;1H x"},
      {"wide in the last column is a blank", std::nullopt, noRoom, clearScreen + "ab "},
      {"the cursor is placed again after an emoji", std::nullopt, gridOf({"😀a"}),
       clearScreen + "😀\x1b[1;3Ha"},
  });
}

TEST(RenderDiff, NeverSendsControlCharactersFromCells) {
  CellGrid grid = gridOf({"abc"});
  // The texts are set on the cells directly, so renderDiff meets the raw bytes. Escape and U+009B,
  // which some terminals read as the start of a control sequence, come out as blanks, so each
  // column still gets one character.
  grid.at(0, 0).text = "\x1b";
  grid.at(1, 0).text = "\x9b";      // not UTF-8: shown as a replacement character
  grid.at(2, 0).text = "\xc2\x9b";  // C1 control
  check({{"controls", gridOf({"abc"}), grid, "\x1b[1;1H \xef\xbf\xbd "}});
  // A mark left without its character would join the cell on the left: it goes on a blank.
  CellGrid mark = gridOf({"abc"});
  // The control goes and the combining accent stays. Only column 2 differs, so the a on its left
  // is not sent again.
  mark.at(1, 0).text = "\x07\u0301";
  check({{"a mark after a control", gridOf({"abc"}), mark, "\x1b[1;2H \u0301"}});
}

TEST(RenderDiff, ShowsTheCursorWhereTheFrameSetsIt) {
  const CellGrid ab = gridOf({"ab"});
  const CellGrid xb = gridOf({"xb"});
  // Points count from 0 and are x first, so {1, 0} becomes "1;2H". When cells change under a
  // visible cursor it is hidden, the cells are written, and then it is placed and shown again. A
  // move alone needs neither hide nor show. In a grid two columns wide, {2, 0} is just outside and
  // counts as no cursor.
  check({
      {"first frame with a cursor", std::nullopt, withCursor(ab, screen::Point{1, 0}),
       clearScreen + "ab\x1b[1;2H\x1b[?25h"},
      {"cursor unchanged: nothing", withCursor(ab, screen::Point{1, 0}),
       withCursor(ab, screen::Point{1, 0}), ""},
      {"cursor moved", withCursor(ab, screen::Point{1, 0}), withCursor(ab, screen::Point{0, 0}),
       "\x1b[1;1H"},
      {"hidden while drawing", withCursor(ab, screen::Point{1, 0}),
       withCursor(xb, screen::Point{1, 0}), "\x1b[?25l\x1b[1;1Hx\x1b[1;2H\x1b[?25h"},
      {"cursor gone", withCursor(ab, screen::Point{1, 0}), ab, "\x1b[?25l"},
      {"cursor appears", ab, withCursor(ab, screen::Point{0, 0}), "\x1b[1;1H\x1b[?25h"},
      {"cursor outside the frame stays hidden", ab, withCursor(ab, screen::Point{2, 0}), ""},
  });
}

TEST(RenderDiff, HyperlinksOnlyWhereTheTerminalShowsThem) {
  Style linked = plain;
  // The blank and the escape byte must arrive as %20 and %1B: a raw escape inside the link would
  // end the hyperlink sequence early.
  linked.link = "https://example.org/a b\x1b";
  CellGrid grid = gridOf({"ab"});
  // Only the first cell is linked, so the link has to be closed before the b is written.
  grid.at(0, 0).style = linked;
  Capabilities withLinks;
  withLinks.hyperlinks = true;
  check({
      {"with links", gridOf({"xy"}), grid,
       "\x1b[1;1H\x1b]8;;https://example.org/a%20b%1B\x1b\\a\x1b]8;;\x1b\\b", withLinks},
      {"without links", gridOf({"xy"}), grid, "\x1b[1;1Hab"},
  });
}

// Checks the edges of the palette's ranges: 16 and 231 bound the colour cube, 232 and 255 the
// greys. Entry 22 is 16 + 6, one step of green, and 255 is 8 + 23 * 10 = 238, or 0xEE.
TEST(TerminalColor, PaletteValues) {
  EXPECT_EQ(paletteRgb(9), 0xFF0000u);
  EXPECT_EQ(paletteRgb(16), 0x000000u);
  EXPECT_EQ(paletteRgb(22), 0x005F00u);
  EXPECT_EQ(paletteRgb(231), 0xFFFFFFu);
  EXPECT_EQ(paletteRgb(232), 0x080808u);
  EXPECT_EQ(paletteRgb(255), 0xEEEEEEu);
}

}  // namespace
}  // namespace term

#include "tui/input_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen/width.h"

namespace tui {
namespace {

const screen::Style fieldStyle{screen::palette::white, screen::palette::blue, 0, {}};
const screen::Style focusedStyle{
    screen::palette::white, screen::palette::blue, screen::attr::highlight, {}};
const screen::Style selectedStyle{screen::palette::black, screen::palette::white, 0, {}};

// A field of `width` cells at column 1 of a row two cells wider, so that drawing past the
// bar's edges would show.
struct Fixture {
  explicit Fixture(const std::string& text, std::size_t cursor, int width) : grid({width + 2, 1}) {
    field.editor().setText(text);
    field.editor().setCursor(cursor);
    field.setRect({1, 0, width, 1});
  }
  InputField field;
  screen::CellGrid grid;
};

struct ShowCase {
  std::string text;
  std::size_t cursor;
  int width;
  std::string shown;  // the bar's cells, a wide character counted once
  int cursorCell;     // from the bar's left edge
};

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::vector<ShowCase> showCases = {
    {"abc", 3, 10, "abc       ", 3},
    {"", 0, 5, "     ", 0},
    // The text before the cursor is 9 cells, the width minus one: no shift yet.
    {"abcdefghi", 9, 10, "abcdefghi ", 9},
    // 10 cells before the cursor: shifted by one, the cursor in the last cell.
    {"abcdefghij", 10, 10, "bcdefghij ", 9},
    {"abcdefghijkl", 5, 10, "abcdefghij", 5},
    {"abcdefghijkl", 12, 10, "defghijkl ", 9},
    // Wide characters count two cells; one cut at the left edge leaves a blank.
    {repeated("中文", 3), 18, 10, " 中文中文 ", 9},
    {repeated("中文", 3), 12, 10, "中文中文中", 8},
    {repeated("中文", 4), 24, 11, "文中文中文 ", 10},
    // One that does not fit at the right edge is not drawn half either.
    {"abcdefghi中", 0, 10, "abcdefghi ", 0},
    // Combining marks stay with their base in its cell.
    {"e\u0301x", 4, 5, "e\u0301x   ", 2},
};

TEST(InputField, ShowsTheTextShiftedToKeepTheCursorInTheBar) {
  for (const ShowCase& c : showCases) {
    Fixture f(c.text, c.cursor, c.width);
    f.field.drawField(f.grid, f.grid.bounds(), true);
    const std::string what = "text \"" + c.text + "\" cursor " + std::to_string(c.cursor) +
                             " width " + std::to_string(c.width);
    EXPECT_EQ(f.grid.rowText(0), " " + c.shown + " ") << what;
    EXPECT_EQ(f.grid.cursor(), (screen::Point{1 + c.cursorCell, 0})) << what;
    for (int x = 1; x <= c.width; ++x) EXPECT_EQ(f.grid.at(x, 0).style, focusedStyle) << what;
    EXPECT_EQ(f.grid.at(0, 0).style, screen::screenStyle()) << what;
    EXPECT_EQ(f.grid.at(c.width + 1, 0).style, screen::screenStyle()) << what;
  }
}

TEST(InputField, SelectedTextUsesTheSelectionStyle) {
  Fixture f("a中bc", 0, 8);
  f.field.editor().select(1, 5);  // 中b
  f.field.drawField(f.grid, f.grid.bounds(), false);
  const screen::Style expected[] = {fieldStyle,    selectedStyle, selectedStyle,
                                    selectedStyle, fieldStyle,    fieldStyle};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(f.grid.at(1 + x, 0).style, expected[x]) << "cell " << x;
}

TEST(InputField, TheFocusedBarIsMarkedForTerminalsWithoutColours) {
  for (const bool focused : {false, true}) {
    Fixture f("ab", 0, 4);
    f.field.drawField(f.grid, f.grid.bounds(), focused);
    for (int x = 1; x <= 4; ++x) {
      EXPECT_EQ(f.grid.at(x, 0).style, focused ? focusedStyle : fieldStyle)
          << "cell " << x << (focused ? " focused" : " unfocused");
    }
  }
}

TEST(InputField, WithoutTheFocusTheCursorIsNotPlaced) {
  Fixture f("abc", 1, 8);
  f.field.drawField(f.grid, f.grid.bounds(), false);
  EXPECT_EQ(f.grid.cursor(), std::nullopt);
}

TEST(InputField, DrawsOnlyInsideTheClip) {
  Fixture f("abcdef", 0, 6);
  f.field.drawField(f.grid, {0, 0, 4, 1}, true);
  EXPECT_EQ(f.grid.rowText(0), " abc    ");
  EXPECT_EQ(f.grid.at(4, 0).style, screen::screenStyle());
}

struct PlaceCase {
  std::string text;
  std::size_t cursor;  // before the press: it decides the shift
  int width;
  int cell;            // pressed, from the bar's left edge
  std::size_t placed;  // byte offset
};

TEST(InputField, PressPutsTheCursorOnTheCharacterUnderThePointer) {
  const std::string wide = repeated("中文", 3);  // 18 bytes, 12 cells
  const PlaceCase cases[] = {
      {"abcdef", 6, 10, 2, 2},
      {"abcdef", 6, 10, 6, 6},  // behind the text: the end
      {"abcdef", 0, 10, 9, 6},
      {"中文", 0, 10, 0, 0},
      {"中文", 0, 10, 1, 0},  // right half of 中
      {"中文", 0, 10, 2, 3},
      {"中文", 0, 10, 3, 3},
      {"中文", 0, 10, 4, 6},
      // Shifted by 3 cells: cell 0 is the cut right half of 文 (columns 2-3).
      {wide, 18, 10, 0, 3},
      {wide, 18, 10, 1, 6},
      {wide, 18, 10, 2, 6},
      {wide, 18, 10, 9, 18},
      {"abcdefghijkl", 12, 10, 0, 3},
      {"x" + std::string("e\u0301") + "y", 0, 10, 1, 1},
      {"x" + std::string("e\u0301") + "y", 0, 10, 2, 4},
  };
  for (const PlaceCase& c : cases) {
    Fixture f(c.text, c.cursor, c.width);
    Widget* focus = nullptr;
    EXPECT_TRUE(f.field.handleMouse(
        {screen::MouseAction::Press, screen::MouseButton::Left, {1 + c.cell, 0}, 0},
        [&](Widget* w) { focus = w; }));
    EXPECT_EQ(f.field.editor().cursor(), c.placed)
        << "text \"" << c.text << "\" cursor " << c.cursor << " cell " << c.cell;
    EXPECT_EQ(focus, &f.field);
  }
}

TEST(InputField, ReportsEveryChangeWithTheWholeText) {
  InputField field("ab");
  std::vector<std::string> reported;
  field.setChangedFunc([&](const std::string& text) { reported.push_back(text); });
  const SetFocus none = [](Widget*) {};
  field.handleKey(screen::Key::character('c'), none);
  field.handleKey(screen::Key::special(screen::KeyCode::Left), none);  // no change: not reported
  field.handleKey(screen::Key::special(screen::KeyCode::Delete), none);
  field.handleKey(screen::Key::ctrl('z'), none);
  EXPECT_FALSE(field.handleKey(screen::Key::special(screen::KeyCode::Enter), none));
  EXPECT_EQ(reported, (std::vector<std::string>{"abc", "ab", "abc"}));
}

TEST(InputField, ReportsAPasteThatWasCut) {
  InputField field("abcdef", LineEditor::Limits{8, 1024});
  int cuts = 0;
  std::vector<std::string> reported;
  field.setCutFunc([&] { ++cuts; });
  field.setChangedFunc([&](const std::string& text) { reported.push_back(text); });
  const SetFocus none = [](Widget*) {};
  EXPECT_TRUE(field.handlePaste("xy"));  // fits exactly
  EXPECT_EQ(cuts, 0);
  field.handleKey(screen::Key::ctrl('u'), none);
  EXPECT_TRUE(field.handlePaste("123456789"));
  EXPECT_EQ(cuts, 1);
  field.handleKey(screen::Key::character('z'), none);  // typed at the limit: dropped, not reported
  EXPECT_EQ(cuts, 1);
  field.handleKey(screen::Key::ctrl('l'), none);
  field.handleKey(screen::Key::ctrl('q'), none);
  field.handleKey(screen::Key::special(screen::KeyCode::End), none);
  field.handleKey(screen::Key::ctrl('v'), none);  // nothing of it fits
  EXPECT_EQ(cuts, 2);
  EXPECT_EQ(field.editor().text(), "12345678");
  EXPECT_EQ(reported, (std::vector<std::string>{"abcdefxy", "", "12345678"}));
}

// The layout as a bar shows it, worked out over the whole text: the shift is the width of the
// text before the cursor less the bar's width minus one.
struct Expected {
  std::string row;
  int cursorCell;
  std::vector<std::size_t> placed;  // where a press on each cell puts the cursor
};

Expected layOutWhole(const LineEditor& editor, int width) {
  const std::string& text = editor.text();
  const auto b = editor.boundaries();
  const int before = screen::textWidth(std::string_view(text).substr(0, editor.cursor()));
  const int offset = std::max(0, before - std::max(0, width - 1));
  std::vector<std::string> cells(width, " ");
  std::vector<std::pair<int, int>> columns;  // column and width of each character
  int column = 0;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    const int w = screen::charWidth(text::decodeUtf8(text, b[i]).cp);
    columns.push_back({column, w});
    const int cell = column - offset;
    if (cell >= 0 && w > 0 && cell + w <= width) {
      cells[cell] = text.substr(b[i], b[i + 1] - b[i]);
      if (w == 2) cells[cell + 1] = "";
    }
    column += w;
  }
  Expected e{"", before - offset, {}};
  for (const std::string& c : cells) e.row += c;
  for (int cell = 0; cell < width; ++cell) {
    std::size_t placed = text.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (cell + offset < columns[i].first + columns[i].second) {
        placed = b[i];
        break;
      }
    }
    e.placed.push_back(placed);
  }
  return e;
}

TEST(InputField, ShowsAndPlacesAsALayoutOfTheWholeTextWould) {
  const std::string text = "\u0301ab中文e\u0301\u0302 x😀y" + repeated("中a", 6) + "end";
  for (const int width : {1, 2, 3, 5, 10, 40}) {
    const LineEditor editor(text);
    for (const std::size_t cursor : editor.boundaries()) {
      Fixture f(text, cursor, width);
      const Expected e = layOutWhole(f.field.editor(), width);
      const std::string what =
          "width " + std::to_string(width) + " cursor " + std::to_string(cursor);
      f.field.drawField(f.grid, f.grid.bounds(), true);
      EXPECT_EQ(f.grid.rowText(0), " " + e.row + " ") << what;
      EXPECT_EQ(f.grid.cursor(), (screen::Point{1 + e.cursorCell, 0})) << what;
      for (int cell = 0; cell < width; ++cell) {
        f.field.editor().setCursor(cursor);
        f.field.placeCursorAt(1 + cell);
        EXPECT_EQ(f.field.editor().cursor(), e.placed[cell]) << what << " press on " << cell;
      }
    }
  }
}

}  // namespace
}  // namespace tui

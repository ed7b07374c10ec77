/*
 * Checks the dialog geometry and the button row with worked coordinates. The box tests compare
 * whole rectangles, and the button tests share one three-button row whose labels differ in width.
 * Drawing is checked on an in-memory grid, by text and by the style of single cells, and hit
 * testing is swept across the same columns the bars are drawn in.
 */
#include "tui/dialog_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tui {
namespace {

std::string show(const screen::Rect& r) {
  return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
         "," + std::to_string(r.height) + "}";
}

TEST(DialogFrame, CentresTheBoxRoundingTowardZero) {
  struct Case {
    screen::Rect area;
    screen::Size size;
    screen::Rect box;
  };
  // The third row shows the area's corner being added after halving: 5 + (20 - 6)/2 = 12 and 3 +
  // (10 - 4)/2 = 6.
  const Case cases[] = {
      {{0, 0, 80, 24}, {60, 15}, {10, 4, 60, 15}},
      {{0, 0, 81, 25}, {60, 15}, {10, 5, 60, 15}},
      {{5, 3, 20, 10}, {6, 4}, {12, 6, 6, 4}},
      // Larger than the area: cut on both sides, the odd cell rounding toward zero.
      {{0, 0, 40, 10}, {60, 15}, {-10, -2, 60, 15}},
      {{0, 0, 59, 14}, {60, 15}, {0, 0, 60, 15}},
      {{0, 0, 57, 12}, {60, 15}, {-1, -1, 60, 15}},
      {{0, 0, 0, 0}, {4, 4}, {-2, -2, 4, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogFrame::centredIn(c.area, c.size).box, c.box)
        << "area " << show(c.area) << " size " << c.size.width << "x" << c.size.height;
  }
}

TEST(DialogFrame, AtTheBottomLeavesTheRowsAboveAndIsCentredWhereItHasNoRoom) {
  struct Case {
    screen::Rect area;
    int rowsBelow;
    screen::Rect box;
  };
  // Rows are area.y + height - rowsBelow - 13, so the third case gives 5 + 30 - 1 - 13 = 21. The
  // last would give -4 and falls back to the centred (10 - 13)/2 = -1.
  const Case cases[] = {
      {.area = {0, 0, 80, 24}, .rowsBelow = 1, .box = {10, 10, 60, 13}},
      {.area = {0, 0, 80, 24}, .rowsBelow = 0, .box = {10, 11, 60, 13}},
      {.area = {2, 5, 81, 30}, .rowsBelow = 1, .box = {12, 21, 60, 13}},
      // Just room for it, then none: centred, as a box larger than the area is.
      {.area = {0, 0, 80, 14}, .rowsBelow = 1, .box = {10, 0, 60, 13}},
      {.area = {0, 0, 80, 13}, .rowsBelow = 1, .box = {10, 0, 60, 13}},
      {.area = {0, 0, 40, 10}, .rowsBelow = 1, .box = {-10, -1, 60, 13}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogFrame::atBottomOf(c.area, {60, 13}, c.rowsBelow).box, c.box)
        << "area " << show(c.area) << " rows below " << c.rowsBelow;
  }
}

// The sweep crosses from areas narrower than the box, where both sides are negative, to wider
// ones.
TEST(DialogFrame, EveryAreaWidthLeavesEqualSidesButOneCell) {
  for (int width = 0; width <= 90; ++width) {
    const screen::Rect box = DialogFrame::centredIn({0, 0, width, 10}, {30, 4}).box;
    const int left = box.x;
    const int right = width - (box.x + box.width);
    EXPECT_LE(std::abs(left - right), 1) << "width " << width;
    // The odd cell goes to the right: width 31 leaves 0 and 1, width 27 leaves -1 and -2. Rounding
    // down instead of toward zero would break this for the narrow areas.
    EXPECT_LE(std::abs(left), std::abs(right)) << "width " << width;
  }
}

TEST(DialogFrame, ContentSitsInsideFrameAndPadding) {
  const DialogFrame frame{{10, 4, 60, 15}};
  EXPECT_EQ(frame.contentOrigin(), (screen::Point{12, 6}));
  EXPECT_EQ(frame.insideFrame(), (screen::Rect{11, 5, 58, 13}));
  EXPECT_EQ(DialogFrame::boxSizeFor({26, 9}), (screen::Size{30, 13}));
  // Empty content still needs the margin of 2 on all four sides.
  EXPECT_EQ(DialogFrame::boxSizeFor({0, 0}), (screen::Size{4, 4}));
}

// The wide characters take two cells each, so a width counted in bytes or characters would fail
// the tests below. With padding the bars are 12, 10 and 6 cells wide.
ButtonRow threeButtons() {
  ButtonRow row;
  row.add("确定删除");  // 8 cells
  row.add("手滑了");    // 6 cells
  row.add("OK");
  return row;
}

TEST(ButtonRow, BarsAreTheLabelWithTwoCellsEachSideOneCellApart) {
  const ButtonRow row = threeButtons();
  EXPECT_EQ(row.count(), 3);
  EXPECT_EQ(row.label(1), "手滑了");
  EXPECT_EQ(row.barRect({3, 7}, 0), (screen::Rect{3, 7, 12, 1}));
  // The second bar starts at 3 + 12 + 1 = 16, the third at 16 + 10 + 1 = 27.
  EXPECT_EQ(row.barRect({3, 7}, 1), (screen::Rect{16, 7, 10, 1}));
  EXPECT_EQ(row.barRect({3, 7}, 2), (screen::Rect{27, 7, 6, 1}));
  EXPECT_EQ(row.width(), 12 + 1 + 10 + 1 + 6);
  EXPECT_EQ(ButtonRow().width(), 0);
  EXPECT_THROW(row.barRect({0, 0}, 3), std::out_of_range);
  // The index -1 becomes a huge unsigned value in the vector's at(), which therefore throws as it
  // does past the end.
  EXPECT_THROW(row.label(-1), std::out_of_range);
}

// The three styles differ from one another, so a cell's style tells whether it is gap, plain bar
// or focused bar.
const screen::Style background{screen::palette::white, screen::palette::blue, 0, {}};
const screen::Style normal{screen::palette::white, screen::palette::black, 0, {}};
const screen::Style focusedStyle{screen::palette::black, screen::palette::white, 0, {}};

TEST(ButtonRow, DrawsEveryBarTheFocusedOneApart) {
  const ButtonRow row = threeButtons();
  screen::CellGrid grid({36, 3}, background);
  // Starting in column 1, the bars cover columns 1 to 12, 14 to 23 and 25 to 30, with the middle
  // one focused.
  row.draw(grid, {1, 1}, grid.bounds(), 1, normal, focusedStyle);
  EXPECT_EQ(grid.rowText(1),
            " " + std::string("  确定删除  ") + " " + "  手滑了  " + " " + "  OK  " + "     ");
  EXPECT_EQ(grid.rowText(0), std::string(36, ' '));
  EXPECT_EQ(grid.at(0, 1).style, background);
  EXPECT_EQ(grid.at(1, 1).style, normal);
  EXPECT_EQ(grid.at(12, 1).style, normal);
  EXPECT_EQ(grid.at(13, 1).style, background);  // the gap
  EXPECT_EQ(grid.at(14, 1).style, focusedStyle);
  EXPECT_EQ(grid.at(23, 1).style, focusedStyle);
  EXPECT_EQ(grid.at(24, 1).style, background);
  EXPECT_EQ(grid.at(25, 1).style, normal);
  EXPECT_EQ(grid.at(30, 1).style, normal);
  EXPECT_EQ(grid.at(31, 1).style, background);

  // An index that is no button's: none looks focused.
  for (int focused : {-1, 3}) {
    screen::CellGrid plain({36, 3}, background);
    row.draw(plain, {1, 1}, plain.bounds(), focused, normal, focusedStyle);
    // These are the columns of the middle bar, which was focused in the first drawing.
    for (int x = 14; x <= 23; ++x) EXPECT_EQ(plain.at(x, 1).style, normal) << focused << " " << x;
  }
}

TEST(ButtonRow, DrawingStaysInsideTheClip) {
  const ButtonRow row = threeButtons();
  screen::CellGrid grid({36, 3}, background);
  // The clip ends before column 18, inside the second bar: two blanks at 14 and 15, then one wide
  // character at 16 and 17. The third bar lies wholly outside and must leave no trace.
  row.draw(grid, {1, 1}, {0, 0, 18, 3}, 0, normal, focusedStyle);
  EXPECT_EQ(grid.rowText(1),
            " " + std::string("  确定删除  ") + " " + "  手" + std::string(18, ' '));
  EXPECT_EQ(grid.at(17, 1).style, normal);
  EXPECT_EQ(grid.at(18, 1).style, background);
}

TEST(ButtonRow, ButtonAtFindsTheBarUnderThePointWithinTheArea) {
  const ButtonRow row = threeButtons();
  const screen::Rect everywhere{0, 0, 40, 3};
  // Bars at 1–12, 14–23 and 25–30; gaps between them.
  for (int x = 0; x < 40; ++x) {
    const int expected = x >= 1 && x <= 12    ? 0
                         : x >= 14 && x <= 23 ? 1
                         : x >= 25 && x <= 30 ? 2
                                              : -1;
    EXPECT_EQ(row.buttonAt({1, 1}, {x, 1}, everywhere), expected) << "x " << x;
  }
  // A bar is one row high, so the rows directly above and below it miss.
  EXPECT_EQ(row.buttonAt({1, 1}, {5, 0}, everywhere), -1);
  EXPECT_EQ(row.buttonAt({1, 1}, {5, 2}, everywhere), -1);
  // Outside the area a bar is not hit, though it is drawn there.
  const screen::Rect area{2, 0, 20, 3};
  // The area covers columns 2 to 21, so it cuts the first cell off the first bar and the last two
  // off the second. Both edges are probed just inside and just outside.
  EXPECT_EQ(row.buttonAt({1, 1}, {1, 1}, area), -1);
  EXPECT_EQ(row.buttonAt({1, 1}, {2, 1}, area), 0);
  EXPECT_EQ(row.buttonAt({1, 1}, {21, 1}, area), 1);
  EXPECT_EQ(row.buttonAt({1, 1}, {22, 1}, area), -1);
  EXPECT_EQ(ButtonRow().buttonAt({0, 0}, {0, 0}, everywhere), -1);
}

TEST(FocusCycle, WrapsAtBothEnds) {
  EXPECT_EQ(nextInCycle(0, 3), 1);
  EXPECT_EQ(nextInCycle(2, 3), 0);
  EXPECT_EQ(previousInCycle(1, 3), 0);
  // The count is added before the division, (0 + 3 - 1) % 3 = 2, because the remainder of a
  // negative number would be negative in C++.
  EXPECT_EQ(previousInCycle(0, 3), 2);
  // A single element is its own neighbour in both directions.
  EXPECT_EQ(nextInCycle(0, 1), 0);
  EXPECT_EQ(previousInCycle(0, 1), 0);
}

}  // namespace
}  // namespace tui

/*
 * Checks how a flex layout divides its room, places its items and finds the one under the mouse or
 * holding the focus. The size tests call layout() directly and need no drawing. The routing test
 * draws first, because drawing is what gives the items their rectangles.
 */
#include "tui/flex.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tui {
namespace {

/// Records the mouse actions it receives.
class Probe : public Widget {
 public:
  void draw(screen::CellGrid&, const Widget*) override {}
  // Returning true lets a test tell a routed event from one that hit no item.
  bool handleMouse(const screen::MouseEvent& event, const SetFocus&) override {
    received.push_back(event.pos);
    return true;
  }
  std::vector<screen::Point> received;
};

// Builds a layout from pairs of fixed size and proportion, with throwaway probes where just the
// sizes matter.
Flex makeFlex(Flex::Direction direction, const std::vector<std::pair<int, int>>& items) {
  Flex flex(direction);
  for (auto [fixed, proportion] : items) flex.addItem(std::make_shared<Probe>(), fixed, proportion);
  return flex;
}

TEST(Flex, EqualProportionsGiveTheOddCellsToTheLastItems) {
  for (int room = 0; room <= 200; ++room) {
    const Flex halves = makeFlex(Flex::Direction::Horizontal, {{0, 1}, {0, 1}});
    const std::vector<int> two = halves.layout(room);
    EXPECT_EQ(two, (std::vector<int>{room / 2, room - room / 2})) << "room " << room;

    const Flex thirds = makeFlex(Flex::Direction::Horizontal, {{0, 1}, {0, 1}, {0, 1}});
    const std::vector<int> three = thirds.layout(room);
    const int first = room / 3;
    // The second share is half of what the first one left. For 80 cells that is (80 - 26) / 2 =
    // 27, where a plain 80 / 3 would give 26 again and leave 28 for the last item.
    const int second = (room - first) / 2;
    EXPECT_EQ(three, (std::vector<int>{first, second, room - first - second})) << "room " << room;
  }
  EXPECT_EQ(makeFlex(Flex::Direction::Horizontal, {{0, 1}, {0, 1}}).layout(80),
            (std::vector<int>{40, 40}));
  EXPECT_EQ(makeFlex(Flex::Direction::Horizontal, {{0, 1}, {0, 1}, {0, 1}}).layout(80),
            (std::vector<int>{26, 27, 27}));
}

TEST(Flex, FixedSizesFirstThenProportionsWithoutClamping) {
  struct Case {
    std::vector<std::pair<int, int>> items;  // fixed size, proportion
    int room;
    std::vector<int> sizes;
  };
  // Shares are taken from a shrinking rest. In the second case 12 - 3 leaves 9, so the items get 9
  // * 1 / 3 = 3 and then 6 * 2 / 2 = 6. In the sixth, 5 - 10 leaves -5, which splits into -2 and
  // -3. In the last the proportions add up to 0, so that item keeps size 0.
  const Case cases[] = {
      {{{0, 1}, {1, 0}}, 24, {23, 1}},  // the main screen: content and menu bar
      {{{3, 0}, {0, 1}, {0, 2}}, 12, {3, 3, 6}},
      {{{0, 2}, {5, 0}, {0, 1}}, 15, {6, 5, 4}},
      {{{0, 1}, {0, 2}}, 10, {3, 7}},
      {{{0, 1}, {1, 0}}, 0, {-1, 1}},  // fixed sizes exceed the room
      {{{10, 0}, {0, 1}, {0, 1}}, 5, {10, -2, -3}},
      {{{0, 1}, {0, 1}, {0, 1}}, -7, {-2, -2, -3}},
      {{{0, 0}, {4, 0}}, 10, {0, 4}},
  };
  for (const Case& c : cases) {
    const Flex flex = makeFlex(Flex::Direction::Vertical, c.items);
    EXPECT_EQ(flex.layout(c.room), c.sizes) << "room " << c.room << ", first item fixed "
                                            << c.items[0].first << " prop " << c.items[0].second;
  }
}

TEST(Flex, PlacesItemsAndRoutesTheMouseToTheItemUnderIt) {
  auto left = std::make_shared<Probe>();
  auto right = std::make_shared<Probe>();
  Flex row(Flex::Direction::Horizontal);
  row.addItem(left, 0, 1);
  row.addItem(right, 0, 1);
  screen::CellGrid grid({81, 5});
  row.setRect({0, 1, 81, 4});
  // Without this call both probes would still have the rectangles they were built with.
  row.draw(grid, nullptr);
  EXPECT_EQ(left->rect(), (screen::Rect{0, 1, 40, 4}));
  EXPECT_EQ(right->rect(), (screen::Rect{40, 1, 41, 4}));

  const SetFocus ignore = [](Widget*) {};
  // Columns 39 and 40 are the two sides of the border between the items. Row 0 lies above the
  // layout, which starts at row 1.
  EXPECT_TRUE(
      row.handleMouse({screen::MouseAction::Click, screen::MouseButton::Left, {39, 2}, 0}, ignore));
  EXPECT_TRUE(
      row.handleMouse({screen::MouseAction::Click, screen::MouseButton::Left, {40, 2}, 0}, ignore));
  EXPECT_FALSE(
      row.handleMouse({screen::MouseAction::Click, screen::MouseButton::Left, {40, 0}, 0}, ignore));
  // Comparing the whole lists also shows that the missed click reached neither probe.
  EXPECT_EQ(left->received, (std::vector<screen::Point>{{39, 2}}));
  EXPECT_EQ(right->received, (std::vector<screen::Point>{{40, 2}}));
}

TEST(Flex, ContainsFocusOfAnyItem) {
  auto inner = std::make_shared<Probe>();
  auto column = std::make_shared<Flex>(Flex::Direction::Vertical);
  column->addItem(inner, 0, 1);
  Flex row(Flex::Direction::Horizontal);
  row.addItem(column, 0, 1);
  // Never added to a layout, so the search through the nested column must not find it.
  Probe outside;
  EXPECT_TRUE(row.containsFocus(inner.get()));
  EXPECT_TRUE(row.containsFocus(column.get()));
  EXPECT_FALSE(row.containsFocus(&outside));
  EXPECT_FALSE(row.containsFocus(nullptr));
}

}  // namespace
}  // namespace tui

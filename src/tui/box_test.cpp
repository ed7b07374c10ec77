/*
 * Draws boxes onto small grids and compares the text with literal drawings, so a failure shows the
 * whole picture. Focus is passed in as a plain pointer, without an application. Styles do not
 * appear in the text and are checked cell by cell in the last test.
 */
#include "tui/box.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

class Dummy : public Widget {
 public:
  // Draws nothing, as only its address matters: it serves as a focus target.
  void draw(screen::CellGrid&, const Widget*) override {}
};

/// A box holding one child, so that focus inside it can be tested.
class Holder : public Box {
 public:
  // Drawing is inherited unchanged, so this answer alone decides which frame appears.
  bool containsFocus(const Widget* focused) const override {
    return focused == this || focused == &child;
  }
  Dummy child;
};

std::string render(Box& box, screen::Size size, const Widget* focused) {
  screen::CellGrid grid(size);
  box.setRect({0, 0, size.width, size.height});
  box.draw(grid, focused);
  return grid.toString();
}

TEST(Box, FrameIsDoubleWhileTheFocusIsInside) {
  Holder box;
  box.setBorder(true);
  box.setTitle("T");
  // Focus held by a widget outside the box must look the same as no focus at all.
  Dummy elsewhere;
  const std::string single = "┌─T─┐\n│   │\n└───┘";
  const std::string twice = "╔═T═╗\n║   ║\n╚═══╝";
  EXPECT_EQ(render(box, {5, 3}, nullptr), single);
  EXPECT_EQ(render(box, {5, 3}, &elsewhere), single);
  EXPECT_EQ(render(box, {5, 3}, &box), twice);
  EXPECT_EQ(render(box, {5, 3}, &box.child), twice);
}

TEST(Box, TitlePlacementAndCutting) {
  struct Case {
    std::string title;
    Align align;
    int width;
    std::string top;
  };
  // Each character of "服务列表" takes two cells. Width 9 leaves room for 7, which three of them and
  // the "…" fill exactly. Width 3 has room for the "…" alone, and width 2 for no title, so the
  // corners touch.
  const Case cases[] = {
      {"ab", Align::Center, 8, "┌──ab──┐"},
      {"abc", Align::Center, 8, "┌─abc──┐"},
      {"ab", Align::Left, 8, "┌ab────┐"},
      {"ab", Align::Right, 8, "┌────ab┐"},
      {"abcdef", Align::Center, 8, "┌abcdef┐"},
      {"abcdefg", Align::Center, 8, "┌abcde…┐"},
      {"abcdefg", Align::Left, 8, "┌abcde…┐"},
      {"abc", Align::Center, 3, "┌…┐"},
      {"abc", Align::Center, 2, "┌┐"},
      {"服务列表", Align::Center, 10, "┌服务列表┐"},
      {"服务列表", Align::Center, 9, "┌服务列…┐"},
      {"服务列表", Align::Center, 8, "┌服务…─┐"},  // a wide character never splits
      {" 状态 ", Align::Center, 12, "┌── 状态 ──┐"},
  };
  for (const Case& c : cases) {
    Box box;
    box.setBorder(true);
    box.setTitle(c.title);
    box.setTitleAlign(c.align);
    screen::CellGrid grid({c.width, 3});
    box.setRect(grid.bounds());
    box.draw(grid, nullptr);
    EXPECT_EQ(grid.rowText(0), c.top) << c.title << " in " << c.width;
  }
}

TEST(Box, FillsItsBackgroundAndFramesInWhite) {
  Box box;
  box.setBorder(true);
  box.setBackground(screen::palette::navy);
  screen::CellGrid grid({6, 4});
  // Placed one cell away from the grid's edges, so that painting outside the rect would show.
  box.setRect({1, 1, 4, 3});
  box.draw(grid, nullptr);
  EXPECT_EQ(grid.at(0, 0).style.bg, screen::palette::black);
  // The top left corner of the frame, which takes the box's background.
  EXPECT_EQ(grid.at(1, 1).style,
            (screen::Style{screen::palette::white, screen::palette::navy, 0, {}}));
  EXPECT_EQ(grid.at(2, 2).style.bg, screen::palette::navy);
  EXPECT_EQ(box.innerRect(), (screen::Rect{2, 2, 2, 1}));
  EXPECT_EQ(grid.toString(), "      \n ┌──┐ \n │  │ \n └──┘ ");
}

}  // namespace
}  // namespace tui

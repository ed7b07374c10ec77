#include "tui/button.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

const Style kGreen{palette::white, Color::fromRgb(0x006400), 0, {}};
const Style kFocused{palette::blue, palette::white, 0, {}};

struct Fixture {
  Fixture() {
    button.setStyle(kGreen);
    button.setSelectedFunc([this] { ++presses; });
    button.setRect({0, 0, 26, 1});
  }
  Button button{" [ 添加服务 ] "};
  int presses = 0;
  Widget* focus = nullptr;
  SetFocus setFocus = [this](Widget* w) { focus = w; };
};

TEST(Button, LabelIsCentredByDisplayWidthInItsStyle) {
  Fixture f;
  CellGrid grid({26, 1});
  f.button.draw(grid, nullptr);
  // The label takes 14 cells: 6 blanks on each side.
  EXPECT_EQ(grid.rowText(0), "       [ 添加服务 ]       ");
  EXPECT_EQ(grid.at(0, 0).style, kGreen);
  EXPECT_EQ(grid.at(8, 0).style, kGreen);
  f.button.draw(grid, &f.button);
  EXPECT_EQ(grid.at(0, 0).style, kFocused);
  EXPECT_EQ(grid.at(8, 0).style, kFocused);
}

TEST(Button, EnterActsOtherKeysDoNot) {
  Fixture f;
  for (Key key : {Key::special(KeyCode::Tab), Key::special(KeyCode::Backtab),
                  Key::special(KeyCode::Escape), Key::character(U' '), Key::character(U'a')}) {
    EXPECT_FALSE(f.button.handleKey(key, f.setFocus));
  }
  EXPECT_EQ(f.presses, 0);
  EXPECT_TRUE(f.button.handleKey(Key::special(KeyCode::Enter), f.setFocus));
  EXPECT_EQ(f.presses, 1);
}

TEST(Button, PressFocusesClickActsDoubleClickDoesNothing) {
  Fixture f;
  f.button.handleMouse({MouseAction::Press, MouseButton::Left, {3, 0}, 0}, f.setFocus);
  EXPECT_EQ(f.focus, &f.button);
  EXPECT_EQ(f.presses, 0);
  f.button.handleMouse({MouseAction::Release, MouseButton::Left, {3, 0}, 0}, f.setFocus);
  EXPECT_EQ(f.presses, 0);
  f.button.handleMouse({MouseAction::Click, MouseButton::Left, {3, 0}, 0}, f.setFocus);
  EXPECT_EQ(f.presses, 1);
  f.button.handleMouse({MouseAction::DoubleClick, MouseButton::Left, {3, 0}, 0}, f.setFocus);
  EXPECT_EQ(f.presses, 1);
}

}  // namespace
}  // namespace tui

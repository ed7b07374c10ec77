/*
 * Drives a button directly, with no application: events go straight to its handlers, and the
 * fixture records the focus requests and counts the presses.
 */
#include "tui/button.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

const screen::Style kGreen{screen::palette::white, screen::Color::fromRgb(0x006400), 0, {}};
// Equal to the button's built-in focused style, which is why the fixture sets only the normal one.
const screen::Style kFocused{screen::palette::blue, screen::palette::white, 0, {}};

struct Fixture {
  Fixture() {
    button.setStyle(kGreen);
    button.setSelectedFunc([this] { ++presses; });
    button.setRect({0, 0, 26, 1});
  }
  Button button{" [ 添加服务 ] "};
  int presses = 0;
  Widget* focus = nullptr;
  // Takes the application's place and only remembers who asked for the focus.
  SetFocus setFocus = [this](Widget* w) { focus = w; };
};

TEST(Button, LabelIsCentredByDisplayWidthInItsStyle) {
  Fixture f;
  screen::CellGrid grid({26, 1});
  f.button.draw(grid, nullptr);
  // The label takes 14 cells: 6 blanks on each side.
  EXPECT_EQ(grid.rowText(0), "       [ 添加服务 ]       ");
  // Cell 0 comes from the fill and cell 8 lies within the label, which starts at cell 6, so the
  // style is checked for both.
  EXPECT_EQ(grid.at(0, 0).style, kGreen);
  EXPECT_EQ(grid.at(8, 0).style, kGreen);
  f.button.draw(grid, &f.button);
  EXPECT_EQ(grid.at(0, 0).style, kFocused);
  EXPECT_EQ(grid.at(8, 0).style, kFocused);
}

TEST(Button, EnterActsOtherKeysDoNot) {
  Fixture f;
  // Space is among the keys that must not act; only Enter does.
  for (screen::Key key :
       {screen::Key::special(screen::KeyCode::Tab), screen::Key::special(screen::KeyCode::Backtab),
        screen::Key::special(screen::KeyCode::Escape), screen::Key::character(U' '),
        screen::Key::character(U'a')}) {
    EXPECT_FALSE(f.button.handleKey(key, f.setFocus));
  }
  EXPECT_EQ(f.presses, 0);
  EXPECT_TRUE(f.button.handleKey(screen::Key::special(screen::KeyCode::Enter), f.setFocus));
  EXPECT_EQ(f.presses, 1);
}

TEST(Button, PressFocusesClickActsDoubleClickDoesNothing) {
  Fixture f;
  // Press, Release and Click follow each other as the application reports them for one click. The
  // press moves the focus, and only the click runs the function.
  f.button.handleMouse({screen::MouseAction::Press, screen::MouseButton::Left, {3, 0}, 0},
                       f.setFocus);
  EXPECT_EQ(f.focus, &f.button);
  EXPECT_EQ(f.presses, 0);
  f.button.handleMouse({screen::MouseAction::Release, screen::MouseButton::Left, {3, 0}, 0},
                       f.setFocus);
  EXPECT_EQ(f.presses, 0);
  f.button.handleMouse({screen::MouseAction::Click, screen::MouseButton::Left, {3, 0}, 0},
                       f.setFocus);
  EXPECT_EQ(f.presses, 1);
  // A double click is reported in place of a second click, so a fast second click does not act
  // again.
  f.button.handleMouse({screen::MouseAction::DoubleClick, screen::MouseButton::Left, {3, 0}, 0},
                       f.setFocus);
  EXPECT_EQ(f.presses, 1);
}

}  // namespace
}  // namespace tui

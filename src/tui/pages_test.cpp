/*
 * Checks how a stack of pages draws, routes the mouse and reports focus, using two plain panels in
 * an 8 by 4 area. The lower panel fills the area and the upper one covers a small box, so each
 * cell's letter shows which page painted it last. Every test builds its own stack, whose
 * constructor draws one frame before anything is asserted.
 */
#include "tui/pages.h"

#include <gtest/gtest.h>

#include "tui/box.h"

namespace tui {
namespace {

/// A box that records the mouse actions it gets and answers them as configured.
class Panel : public Box {
 public:
  // With `uses` false the panel still records the action but takes no focus and returns false, so
  // a test can tell being reached from having used the action.
  explicit Panel(std::string fill, bool uses = true) : fill_(std::move(fill)), uses_(uses) {}
  void draw(screen::CellGrid& grid, const Widget*) override {
    for (int y = rect_.y; y < rect_.y + rect_.height; ++y) {
      grid.print(rect_.x, y, std::string(rect_.width, fill_[0]), screen::screenStyle(), rect_);
    }
  }
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override {
    received.push_back(event.pos);
    if (uses_) setFocus(this);
    return uses_;
  }
  std::vector<screen::Point> received;

 private:
  std::string fill_;
  bool uses_;
};

struct Stack {
  Stack() {
    pages.addPage("main", main, true, true);
    overlay->setRect({2, 1, 3, 2});
    pages.addPage("form", overlay, false, true);
    // Must come before the draw, which copies this rectangle to `main` because that page was added
    // with resize on.
    pages.setRect({0, 0, 8, 4});
    screen::CellGrid grid({8, 4});
    pages.draw(grid, nullptr);  // mouse routing uses the rectangles of the last frame
  }
  Pages pages;
  std::shared_ptr<Panel> main = std::make_shared<Panel>("m");
  std::shared_ptr<Panel> overlay = std::make_shared<Panel>("o", false);
};

TEST(Pages, DrawsVisiblePagesBottomToTop) {
  Stack s;
  screen::CellGrid grid({8, 4});
  s.pages.draw(grid, nullptr);
  // The overlay covers columns 2 to 4 of rows 1 and 2.
  EXPECT_EQ(grid.toString(), "mmmmmmmm\nmmooommm\nmmooommm\nmmmmmmmm");
  EXPECT_EQ(s.main->rect(), (screen::Rect{0, 0, 8, 4}));
  EXPECT_EQ(s.overlay->rect(), (screen::Rect{2, 1, 3, 2}));

  // The grid is reused: `main` repaints all its cells, so any "o" left would come from the hidden
  // page being drawn.
  s.pages.switchToPage("main");
  EXPECT_FALSE(s.pages.isVisible("form"));
  s.pages.draw(grid, nullptr);
  EXPECT_EQ(grid.toString(), "mmmmmmmm\nmmmmmmmm\nmmmmmmmm\nmmmmmmmm");
}

TEST(Pages, AddingUnderAnExistingNameReplacesAndGoesOnTop) {
  Stack s;
  auto replacement = std::make_shared<Panel>("r");
  s.pages.addPage("main", replacement, true, true);
  EXPECT_EQ(s.pages.pageNames(), (std::vector<std::string>{"form", "main"}));
  EXPECT_EQ(s.pages.page("main"), replacement);
  s.pages.removePage("form");
  EXPECT_FALSE(s.pages.hasPage("form"));
  EXPECT_EQ(s.pages.page("form"), nullptr);
  s.pages.removePage("nothing");
  EXPECT_EQ(s.pages.pageNames(), (std::vector<std::string>{"main"}));
}

TEST(Pages, MouseGoesToTheTopmostPageUnderThePointOnly) {
  struct Case {
    screen::Point pos;
    bool toOverlay;
    bool toMain;
  };
  // (4,2) is the box's last cell; (5,2) and (3,3) lie one step past its right and bottom edges.
  const Case cases[] = {
      {{2, 1}, true, false},  // inside the overlay's box, even though the overlay does not use it
      {{4, 2}, true, false}, {{1, 1}, false, true},  // outside the box: the page below
      {{5, 2}, false, true}, {{3, 3}, false, true},
  };
  for (const Case& c : cases) {
    // A fresh stack for each case, since `received` only grows.
    Stack s;
    Widget* focus = nullptr;
    s.pages.handleMouse({screen::MouseAction::Click, screen::MouseButton::Left, c.pos, 0},
                        [&](Widget* w) { focus = w; });
    EXPECT_EQ(!s.overlay->received.empty(), c.toOverlay) << c.pos.x << "," << c.pos.y;
    EXPECT_EQ(!s.main->received.empty(), c.toMain) << c.pos.x << "," << c.pos.y;
    EXPECT_EQ(focus, c.toMain ? s.main.get() : nullptr) << c.pos.x << "," << c.pos.y;
  }
}

TEST(Pages, HiddenPagesNeitherDrawNorTakeTheMouse) {
  Stack s;
  s.pages.switchToPage("main");
  // (3,1) is inside the overlay's rectangle, so only its hidden state lets the click through to
  // `main`.
  s.pages.handleMouse({screen::MouseAction::Click, screen::MouseButton::Left, {3, 1}, 0},
                      [](Widget*) {});
  EXPECT_TRUE(s.overlay->received.empty());
  EXPECT_EQ(s.main->received.size(), 1u);
}

TEST(Pages, ContainsFocusOfItsPages) {
  Stack s;
  Panel other("x");
  EXPECT_TRUE(s.pages.containsFocus(s.overlay.get()));
  EXPECT_TRUE(s.pages.containsFocus(s.main.get()));
  EXPECT_FALSE(s.pages.containsFocus(&other));
}

}  // namespace
}  // namespace tui

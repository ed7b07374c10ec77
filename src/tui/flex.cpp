/*
 * Divides a rectangle among child widgets along one direction and passes drawing, mouse events and
 * focus queries on to them. Drawing computes the sizes and stores a rectangle in each child; mouse
 * routing reads those stored rectangles, so a layout has to be drawn before its children can be
 * hit.
 */
#include "tui/flex.h"

namespace tui {

void Flex::addItem(std::shared_ptr<Widget> item, int fixedSize, int proportion) {
  items_.push_back({std::move(item), fixedSize, proportion});
}

std::vector<int> Flex::layout(int room) const {
  std::vector<int> sizes(items_.size(), 0);
  int left = room;
  int proportions = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].fixedSize > 0) {
      sizes[i] = items_[i].fixedSize;
      left -= sizes[i];
    } else {
      proportions += items_[i].proportion;
    }
  }
  // Integer division truncates toward zero, also when the space left is negative.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // The second test also keeps the division below from dividing by zero. With room 15 and items
    // of proportion 2, fixed 5 and proportion 1, the items get 10 * 2 / 3 = 6, 5 and 4 * 1 / 1 =
    // 4.
    if (items_[i].fixedSize > 0 || proportions <= 0) continue;
    sizes[i] = left * items_[i].proportion / proportions;
    left -= sizes[i];
    proportions -= items_[i].proportion;
  }
  return sizes;
}

void Flex::draw(screen::CellGrid& grid, const Widget* focused) {
  const bool horizontal = direction_ == Direction::Horizontal;
  const std::vector<int> sizes = layout(horizontal ? rect_.width : rect_.height);
  int offset = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    screen::Rect r = horizontal ? screen::Rect{rect_.x + offset, rect_.y, sizes[i], rect_.height}
                                : screen::Rect{rect_.x, rect_.y + offset, rect_.width, sizes[i]};
    offset += sizes[i];
    // An item never draws outside the layout, even when fixed sizes exceed the room.
    r = r.intersect(rect_);
    Widget& item = *items_[i].widget;
    // Set even when empty, so that an item that no longer fits loses its old place and
    // handleMouse() skips it.
    item.setRect(r);
    if (!r.empty()) item.draw(grid, focused);
  }
}

bool Flex::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  for (const Item& item : items_) {
    // The empty check is needed because a widget may override hitTest(): a Form tests its centred
    // box, which can be larger than its rectangle.
    if (!item.widget->rect().empty() && item.widget->hitTest(event.pos)) {
      return item.widget->handleMouse(event, setFocus);
    }
  }
  return false;
}

bool Flex::containsFocus(const Widget* focused) const {
  if (focused == this) return true;
  for (const Item& item : items_) {
    if (item.widget->containsFocus(focused)) return true;
  }
  return false;
}

}  // namespace tui

/*
 * Paints a label centred in a filled bar and turns input into a focus request or a call of the
 * selected function. Input it has no use for returns false.
 */
#include "tui/button.h"

#include <algorithm>

#include "screen/width.h"

namespace tui {

void Button::draw(screen::CellGrid& grid, const Widget* focused) {
  const screen::Style& style = focused == this ? focusedStyle_ : style_;
  grid.fill(rect_, style);
  if (rect_.empty()) return;
  // A label wider than the bar starts at the left edge, so clipping cuts its end and not its
  // beginning.
  const int x = rect_.x + std::max(0, (rect_.width - screen::textWidth(label_)) / 2);
  const int y = rect_.y + (rect_.height - 1) / 2;
  grid.print(x, y, label_, style, rect_);
}

bool Button::handleKey(const screen::Key& key, const SetFocus& setFocus) {
  (void)setFocus;
  if (key.code != screen::KeyCode::Enter) return false;
  press();
  return true;
}

bool Button::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  if (event.button != screen::MouseButton::Left) return false;
  if (event.action == screen::MouseAction::Press) {
    setFocus(this);
    return true;
  }
  if (event.action == screen::MouseAction::Click) {
    press();
    return true;
  }
  return false;
}

}  // namespace tui

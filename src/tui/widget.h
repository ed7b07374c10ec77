#pragma once

#include <functional>
#include <string_view>

#include "screen/cell_grid.h"
#include "screen/event.h"
#include "screen/geometry.h"

namespace tui {

class Widget;

/// Handed to input handlers so a widget can move the application's focus.
using SetFocus = std::function<void(Widget*)>;

/// Base of every widget. Containers place their children (setRect) while they draw, so the
/// rectangles used for mouse routing are those of the last frame.
class Widget {
 public:
  virtual ~Widget() = default;

  const screen::Rect& rect() const { return rect_; }
  void setRect(const screen::Rect& r) { rect_ = r; }

  /// Draws into grid within rect(). `focused` is the widget that holds the focus (or null).
  virtual void draw(screen::CellGrid& grid, const Widget* focused) = 0;

  /// A key while this widget has the focus. Returns whether it was used.
  virtual bool handleKey(const screen::Key& key, const SetFocus& setFocus) {
    (void)key;
    (void)setFocus;
    return false;
  }

  /// Text pasted while this widget has the focus, as the terminal sent it (line breaks, tabs
  /// and other control characters included). Returns whether it was used.
  virtual bool handlePaste(std::string_view text) {
    (void)text;
    return false;
  }

  /// A mouse action at a point inside hitTest(). Returns whether it was used.
  virtual bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
    (void)event;
    (void)setFocus;
    return false;
  }

  /// Whether this widget or something inside it is `focused`.
  virtual bool containsFocus(const Widget* focused) const { return focused == this; }

  /// Whether a mouse action at p belongs to this widget (an overlay answers for its box only).
  virtual bool hitTest(screen::Point p) const { return rect_.contains(p); }

 protected:
  screen::Rect rect_;
};

}  // namespace tui

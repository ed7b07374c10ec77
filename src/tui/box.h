#pragma once

#include <string>

#include "tui/widget.h"

namespace tui {

enum class Align : uint8_t { Left, Center, Right };

/// A rectangle with a background, an optional frame and a title. The frame is white on the
/// box's background: double lines while the box or something inside it holds the focus, single
/// lines otherwise. The title sits on the top frame line between the corners, cut with "…".
class Box : public Widget {
 public:
  void setBorder(bool border) { border_ = border; }
  void setTitle(std::string title) { title_ = std::move(title); }
  void setTitleAlign(Align align) { titleAlign_ = align; }
  void setBackground(screen::Color bg) { background_ = bg; }
  screen::Color background() const { return background_; }

  /// The rectangle inside the frame (the whole rect without one).
  screen::Rect innerRect() const { return inside(rect_); }

  void draw(screen::CellGrid& grid, const Widget* focused) override;

 protected:
  /// Fills the background and draws frame and title; derived widgets call it, then draw inside.
  void drawBox(screen::CellGrid& grid, const Widget* focused) { drawBoxOver(grid, focused, rect_); }
  /// The same over `area` instead of rect(), for an overlay whose box is only part of the rect
  /// it covers. Returns the rectangle inside that frame (all of `area` without one).
  screen::Rect drawBoxOver(screen::CellGrid& grid, const Widget* focused, const screen::Rect& area);

 private:
  screen::Rect inside(const screen::Rect& area) const;

  bool border_ = false;
  std::string title_;
  Align titleAlign_ = Align::Center;
  screen::Color background_ = screen::palette::black;
};

}  // namespace tui

#pragma once

#include <functional>
#include <string>

#include "tui/widget.h"

namespace tui {

/// A one-row bar with a centred label. Acts on a click (not a double click), or on Enter while
/// it has the focus; a left press gives it the focus.
class Button : public Widget {
 public:
  explicit Button(std::string label) : label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  void setStyle(const screen::Style& normal) { style_ = normal; }
  void setFocusedStyle(const screen::Style& focusedStyle) { focusedStyle_ = focusedStyle; }
  void setSelectedFunc(std::function<void()> fn) { selected_ = std::move(fn); }
  void press() {
    if (selected_) selected_();
  }

  void draw(screen::CellGrid& grid, const Widget* focused) override;
  bool handleKey(const screen::Key& key, const SetFocus& setFocus) override;
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;

 private:
  std::string label_;
  screen::Style style_ = screen::screenStyle();
  screen::Style focusedStyle_{screen::palette::blue, screen::palette::white, 0, {}};
  std::function<void()> selected_;
};

}  // namespace tui

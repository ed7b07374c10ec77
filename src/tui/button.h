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
  void setStyle(const Style& normal) { style_ = normal; }
  void setFocusedStyle(const Style& focusedStyle) { focusedStyle_ = focusedStyle; }
  void setSelectedFunc(std::function<void()> fn) { selected_ = std::move(fn); }
  void press() {
    if (selected_) selected_();
  }

  void draw(CellGrid& grid, const Widget* focused) override;
  bool handleKey(const Key& key, const SetFocus& setFocus) override;
  bool handleMouse(const MouseEvent& event, const SetFocus& setFocus) override;

 private:
  std::string label_;
  Style style_ = screenStyle();
  Style focusedStyle_{palette::blue, palette::white, 0, {}};
  std::function<void()> selected_;
};

}  // namespace tui

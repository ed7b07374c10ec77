#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/box.h"
#include "tui/markup.h"

namespace tui {

/// A centred confirmation dialog: a markup text broken at the Unicode line-breaking rules, and a
/// row of buttons. Text width floor(W/3), at least the buttons' need; box (width + 4) ×
/// (lines + 6). Enter answers with the focused button, Escape with -1 and an empty label.
class Modal : public Box {
 public:
  using Done = std::function<void(int buttonIndex, const std::string& buttonLabel)>;

  Modal();
  void setText(std::string text) { text_ = std::move(text); }
  void addButtons(std::vector<std::string> labels);
  void setDoneFunc(Done fn) { done_ = std::move(fn); }
  int focusedButton() const { return focusedButton_; }
  void setFocusedButton(int index) { focusedButton_ = index; }

  /// The text width for a screen `screenWidth` cells wide.
  int textWidth(int screenWidth) const;
  /// The box's rectangle within rect().
  Rect boxRect() const;
  /// Breaks markup text into lines of at most `width` cells: at every line feed, else at the
  /// last Unicode line-break opportunity that fits, else hard at the width.
  static std::vector<std::vector<StyledRun>> breakLines(std::string_view markup, const Style& base,
                                                        int width);

  void draw(CellGrid& grid, const Widget* focused) override;
  bool handleKey(const Key& key, const SetFocus& setFocus) override;
  bool handleMouse(const MouseEvent& event, const SetFocus& setFocus) override;
  bool hitTest(Point p) const override { return boxRect().contains(p); }

 private:
  std::string text_;
  std::vector<std::string> buttons_;
  int focusedButton_ = 0;
  Done done_;
};

}  // namespace tui

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/box.h"
#include "tui/dialog_frame.h"
#include "tui/line_breaking.h"
#include "tui/markup.h"

namespace tui {

/// A centred confirmation dialog: a markup text broken at the Unicode line-breaking rules
/// (breakLines), and a
/// row of buttons. Text width floor(W/3), at least the buttons' need; box (width + 4) ×
/// (lines + 6). Enter answers with the focused button, Escape with -1 and an empty label.
///
/// Rows of the box: frame, padding, the text lines (each centred), one empty row, the buttons
/// (label + 4 cells wide, one cell apart, centred as a group; see ButtonRow), padding, frame.
/// Keys: Left, Up and Backtab go to the previous button, Right, Down and Tab to the next, both
/// wrapping; Enter answers with the focused button; Escape answers with -1 and ""; every other
/// key is swallowed. Mouse, inside the box only: a click on a button answers with it, a press
/// on it only focuses it; a press anywhere else in the box gives the focus back to the dialog
/// with the button it had.
class Modal : public Box {
 public:
  using Done = std::function<void(int buttonIndex, const std::string& buttonLabel)>;

  struct Colors {
    screen::Style text{
        screen::palette::white, screen::palette::blue, 0, {}};  ///< the markup's base style
    screen::Style button{screen::palette::white, screen::palette::black, 0, {}};
    screen::Style buttonFocused{screen::palette::black, screen::palette::white, 0, {}};
  };

  /// A framed box on blue.
  Modal();
  void setText(std::string text) { text_ = std::move(text); }
  void addButtons(std::vector<std::string> labels);
  /// Called with the answer. It may close the dialog: nothing of it is used afterwards.
  void setDoneFunc(Done fn) { done_ = std::move(fn); }
  void setColors(const Colors& colors) { colors_ = colors; }
  int focusedButton() const { return focusedButton_; }
  void setFocusedButton(int index) { focusedButton_ = index; }

  /// The text width for a screen `screenWidth` cells wide.
  int textWidth(int screenWidth) const;
  /// The box's rectangle within rect().
  screen::Rect boxRect() const;
  /// Where the button's bar is shown.
  screen::Rect buttonRect(int index) const;
  void draw(screen::CellGrid& grid, const Widget* focused) override;
  bool handleKey(const screen::Key& key, const SetFocus& setFocus) override;
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;
  bool hitTest(screen::Point p) const override { return boxRect().contains(p); }

 private:
  struct Layout {
    DialogFrame frame;
    int width = 0;
    std::vector<std::vector<StyledRun>> lines;
  };
  Layout layout() const;
  /// Where the button row begins: centred under the text, after one empty row.
  screen::Point buttonRowOrigin(const Layout& layout) const;
  /// Calls the done handler with button `index` and its label (-1 and "" for none).
  void answer(int index);

  std::string text_;
  ButtonRow buttons_;
  int focusedButton_ = 0;
  Colors colors_;
  Done done_;
};

}  // namespace tui

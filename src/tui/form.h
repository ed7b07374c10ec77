#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tui/box.h"
#include "tui/line_editor.h"

namespace tui {

/// A framed form of labelled one-line input fields and a row of buttons, drawn as a box of a
/// fixed size centred in its rect ((W − w)/2, (H − h)/2, rounded toward zero). Inside: one cell
/// of padding, a label column as wide as the widest label plus one, the items on every other
/// row, then the buttons (label + 4 cells wide, one cell apart) after one more empty row.
/// Keys: Tab/Enter next element, Backtab previous, Escape first field, Enter presses a button.
class Form : public Box {
 public:
  struct Colors {
    Style label{palette::yellow, palette::black, 0, {}};
    Style field{palette::white, palette::blue, 0, {}};
    Style fieldSelected{palette::black, palette::white, 0, {}};
    Style button{palette::white, palette::blue, 0, {}};
    Style buttonFocused{palette::blue, palette::white, 0, {}};
  };

  void setBoxSize(Size size) { boxSize_ = size; }
  void setColors(const Colors& colors) { colors_ = colors; }
  /// The box's rectangle within rect().
  Rect boxRect() const;

  /// `changed` gets the whole text after every edit.
  void addInputField(std::string label, std::string initial, int fieldWidth,
                     std::function<void(const std::string&)> changed);
  void addButton(std::string label, std::function<void()> selected);

  /// Focused element: fields first, then buttons.
  int focusedElement() const { return focusIndex_; }
  void setFocusedElement(int index) { focusIndex_ = index; }
  const LineEditor& field(int index) const { return fields_.at(index).editor; }

  void draw(CellGrid& grid, const Widget* focused) override;
  bool handleKey(const Key& key, const SetFocus& setFocus) override;
  bool handleMouse(const MouseEvent& event, const SetFocus& setFocus) override;
  bool hitTest(Point p) const override { return boxRect().contains(p); }

 private:
  struct Field {
    std::string label;
    int width;
    LineEditor editor;
    std::function<void(const std::string&)> changed;
  };
  struct FormButton {
    std::string label;
    std::function<void()> selected;
  };
  Size boxSize_{60, 15};
  Colors colors_;
  std::vector<Field> fields_;
  std::vector<FormButton> buttons_;
  int focusIndex_ = 0;
};

}  // namespace tui

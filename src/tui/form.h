#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/box.h"
#include "tui/dialog_frame.h"
#include "tui/input_field.h"
#include "tui/line_editor.h"

namespace tui {

/// A framed form of labelled one-line input fields and a row of buttons, drawn as a box of a
/// fixed size centred in its rect ((W − w)/2, (H − h)/2, rounded toward zero; on a screen
/// smaller than the box the box is cut on both sides; see DialogFrame). Inside: one cell of
/// padding, a label column as wide as the widest label plus one, the items on every other row,
/// then the buttons (label + 4 cells wide, one cell apart; see ButtonRow) after one more empty
/// row.
///
/// The form is one focusable widget that keeps its own focused element: the fields in order,
/// then the buttons. Keys: Tab and Enter go to the next element (Enter on a button presses it),
/// Backtab to the previous one, both wrapping; Escape goes back to the first field; every
/// other key goes to the focused field's editor (arrows never leave a field; on a button they
/// do nothing). Pasted text goes into the focused field as one line; it never moves the focus
/// or presses a button, and with a button focused it is ignored. Mouse, inside the box only: a
/// press on a field or its label focuses that field and puts the cursor under the pointer (at the
/// end of the text from the label or behind the text); a press on a button focuses it and a click
/// presses it; a press anywhere else in the box gives the focus back to the form with the element
/// it had.
class Form : public Box {
 public:
  struct Colors {
    screen::Style label{screen::palette::yellow, screen::palette::black, 0, {}};
    screen::Style field{screen::palette::white, screen::palette::blue, 0, {}};
    screen::Style fieldFocused{
        screen::palette::white, screen::palette::blue, screen::attr::highlight, {}};
    screen::Style fieldSelected{screen::palette::black, screen::palette::white, 0, {}};
    screen::Style button{screen::palette::white, screen::palette::blue, 0, {}};
    screen::Style buttonFocused{screen::palette::blue, screen::palette::white, 0, {}};
  };

  /// A framed box on black.
  Form();

  void setBoxSize(screen::Size size) { boxSize_ = size; }
  /// Puts the box's bottom edge `rows` rows above the bottom of rect() (as
  /// DialogFrame::atBottomOf), so that the rows above it show what lies beneath; without it
  /// the box is centred.
  void setBoxRowsBelow(std::optional<int> rows) { rowsBelow_ = rows; }
  void setColors(const Colors& colors);
  /// The box's rectangle within rect().
  screen::Rect boxRect() const;

  /// Adds a field `fieldWidth` cells wide with `initial` as its text. `changed` gets the whole
  /// text after every edit; it is also called once here with the initial text, so that the
  /// initial text counts as entered by whoever keeps the value.
  ///
  /// A field wider than the room left of the frame is cut at the frame: its bar ends in the
  /// cell before the right frame line, and it scrolls within that visible part, so the cursor
  /// never hides under the frame.
  void addInputField(std::string label, std::string initial, int fieldWidth,
                     std::function<void(const std::string&)> changed);
  void addButton(std::string label, std::function<void()> selected);
  /// Called with the field's index when a paste into a field was cut because the field was
  /// full (see InputField::setCutFunc): a field holds at most LineEditor::Limits::maxBytes.
  void setCutFunc(std::function<void(int)> fn);

  /// Focused element: fields first, then buttons.
  int focusedElement() const { return focusIndex_; }
  /// Makes `index` the focused element (ignored when there is no such element).
  void setFocusedElement(int index);
  const LineEditor& field(int index) const { return fields_.at(index).input.editor(); }
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  int buttonCount() const { return buttons_.count(); }
  /// Where the field's bar is shown (its visible part, before cutting to the screen).
  screen::Rect fieldRect(int index) const;
  /// Where the button's bar is shown.
  screen::Rect buttonRect(int index) const;

  void draw(screen::CellGrid& grid, const Widget* focused) override;
  bool handleKey(const screen::Key& key, const SetFocus& setFocus) override;
  bool handlePaste(std::string_view text) override;
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;
  bool hitTest(screen::Point p) const override { return boxRect().contains(p); }

 private:
  struct Field {
    std::string label;
    int width;
    InputField input;
  };
  int elementCount() const { return fieldCount() + buttonCount(); }
  DialogFrame dialogFrame() const {
    return rowsBelow_ ? DialogFrame::atBottomOf(rect_, boxSize_, *rowsBelow_)
                      : DialogFrame::centredIn(rect_, boxSize_);
  }
  /// Where the button row begins: at the content's left edge, below the fields.
  screen::Point buttonRowOrigin(const DialogFrame& frame) const;
  int labelColumnWidth() const;
  /// Places the fields' bars for the current rect().
  void placeFields();
  void pressButton(int index);
  /// Moves the internal focus; leaving a field ends its run of typing (for undo).
  void focusElement(int index);

  screen::Size boxSize_{60, 15};
  std::optional<int> rowsBelow_;
  Colors colors_;
  std::vector<Field> fields_;
  ButtonRow buttons_;
  std::vector<std::function<void()>> actions_;  ///< one per button, by index
  std::function<void(int)> cut_;
  int focusIndex_ = 0;
};

}  // namespace tui

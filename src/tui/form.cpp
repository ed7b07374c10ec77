/*
 * Runs a dialog of text fields and buttons as one widget with its own focus index, which counts
 * the fields first and the buttons after them. Positions are derived from the current rectangle
 * and box size whenever they are needed, and the input fields get theirs anew before drawing and
 * before mouse handling. Keys, pastes and presses either move the index or go to the field it
 * names, and buttons run their stored actions.
 */
#include "tui/form.h"

#include <algorithm>

#include "screen/width.h"

namespace tui {

Form::Form() { setBorder(true); }

void Form::setColors(const Colors& colors) {
  colors_ = colors;
  // Fields hold their own styles and need the update here; labels and buttons read the colours
  // while drawing.
  for (Field& f : fields_)
    f.input.setStyles(colors_.field, colors_.fieldFocused, colors_.fieldSelected);
}

screen::Rect Form::boxRect() const { return dialogFrame().box; }

int Form::labelColumnWidth() const {
  int widest = 0;
  // Measured in terminal cells, as a Chinese character takes two. Without fields the column is
  // still one cell wide.
  for (const Field& f : fields_) widest = std::max(widest, screen::textWidth(f.label));
  return widest + 1;
}

screen::Rect Form::fieldRect(int index) const {
  const DialogFrame frame = dialogFrame();
  const screen::Point content = frame.contentOrigin();
  const Field& f = fields_.at(index);
  const int x = content.x + labelColumnWidth();
  // Cut at the frame: the last cell a field may use is the one left of the right frame line.
  const screen::Rect inside = frame.insideFrame();
  const int room = inside.x + inside.width - x;
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. In
  // an 80 by 24 area with a label column of 20, x is 12 + 20 = 32 and the room is 11 + 58 - 32 =
  // 37, so a field of 40 is cut to 37.
  return {x, content.y + 2 * index, std::clamp(f.width, 0, std::max(0, room)), 1};
}

screen::Point Form::buttonRowOrigin(const DialogFrame& frame) const {
  const screen::Point content = frame.contentOrigin();
  return {content.x, content.y + 2 * fieldCount()};
}

screen::Rect Form::buttonRect(int index) const {
  return buttons_.barRect(buttonRowOrigin(dialogFrame()), index);
}

void Form::placeFields() {
  for (int i = 0; i < fieldCount(); ++i) fields_[i].input.setRect(fieldRect(i));
}

void Form::addInputField(std::string label, std::string initial, int fieldWidth,
                         std::function<void(const std::string&)> changed) {
  Field f{std::move(label), fieldWidth, InputField(std::move(initial))};
  f.input.setStyles(colors_.field, colors_.fieldFocused, colors_.fieldSelected);
  // Must come before the move below, which empties the function. The field is not yet in the list
  // during this call.
  if (changed) changed(f.input.editor().text());
  f.input.setChangedFunc(std::move(changed));
  fields_.push_back(std::move(f));
  // Runs after the push so that the new field also gets the handler, bound to its index.
  setCutFunc(cut_);
}

void Form::setCutFunc(std::function<void(int)> fn) {
  cut_ = std::move(fn);
  for (int i = 0; i < fieldCount(); ++i) {
    // An empty handler is passed on as empty, because a lambda wrapped around it would throw when
    // called. Binding the index works as fields are only ever appended.
    if (cut_) {
      fields_[i].input.setCutFunc([fn = cut_, i] { fn(i); });
    } else {
      fields_[i].input.setCutFunc(nullptr);
    }
  }
}

void Form::addButton(std::string label, std::function<void()> selected) {
  buttons_.add(std::move(label));
  // Added in step with the button row, so one index serves both lists. An empty action is allowed
  // and makes a press do nothing.
  actions_.push_back(std::move(selected));
}

void Form::setFocusedElement(int index) {
  if (index >= 0 && index < elementCount()) focusElement(index);
}

void Form::focusElement(int index) {
  // Focusing the same element again does not break a run of typing.
  if (index != focusIndex_ && focusIndex_ >= 0 && focusIndex_ < fieldCount()) {
    fields_[focusIndex_].input.editor().endTypingRun();
  }
  focusIndex_ = index;
}

void Form::draw(screen::CellGrid& grid, const Widget* focused) {
  const DialogFrame frame = dialogFrame();
  // The frame goes around the box, not around the whole rect this form covers.
  const screen::Rect clip = drawBoxOver(grid, focused, frame.box).intersect(grid.bounds());

  const bool hasFocus = focused == this;
  if (hasFocus) grid.setCursor(std::nullopt);  // a field shows it again below
  placeFields();
  for (int i = 0; i < fieldCount(); ++i) {
    const Field& f = fields_[i];
    grid.print(frame.contentOrigin().x, f.input.rect().y, f.label, colors_.label, clip);
    f.input.drawField(grid, clip, hasFocus && focusIndex_ == i);
  }
  // A field focused, or no focus at all, makes the index no button's.
  const int focusedButton = hasFocus ? focusIndex_ - fieldCount() : -1;
  buttons_.draw(grid, buttonRowOrigin(frame), clip, focusedButton, colors_.button,
                colors_.buttonFocused);
}

void Form::pressButton(int index) {
  // The action may close the form and with it destroy this object: call a copy and touch
  // nothing afterwards.
  const auto action = actions_.at(index);
  if (action) action();
}

bool Form::handleKey(const screen::Key& key, const SetFocus& setFocus) {
  const int count = elementCount();
  // Keeps the cycle functions from a count of 0 and the field access below from an empty list.
  if (count == 0) return false;
  const bool onButton = focusIndex_ >= fieldCount();
  switch (key.code) {
    case screen::KeyCode::Enter:
      if (onButton) {
        pressButton(focusIndex_ - fieldCount());
        return true;
      }
      // In a field, Enter acts as Tab.
      [[fallthrough]];
    case screen::KeyCode::Tab:
      focusElement(nextInCycle(focusIndex_, count));
      return true;
    case screen::KeyCode::Backtab:
      focusElement(previousInCycle(focusIndex_, count));
      return true;
    case screen::KeyCode::Escape:
      focusElement(0);
      return true;
    default:
      break;
  }
  if (!onButton) return fields_[focusIndex_].input.handleKey(key, setFocus);
  switch (key.code) {
    case screen::KeyCode::Up:
    case screen::KeyCode::Down:
    case screen::KeyCode::Left:
    case screen::KeyCode::Right:
      return true;  // arrows never move between elements
    default:
      return false;
  }
}

bool Form::handlePaste(std::string_view text) {
  // Also covers a form without any elements, where the index 0 is already past the fields.
  if (focusIndex_ >= fieldCount()) return false;
  return fields_[focusIndex_].input.handlePaste(text);
}

bool Form::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  const DialogFrame frame = dialogFrame();
  if (!frame.box.contains(event.pos)) return false;
  if (event.button != screen::MouseButton::Left) return true;  // inside the box, nothing else acts
  // The rectangle may have changed since the last drawing, and the hit tests below read the
  // fields' stored bars.
  placeFields();

  // A press on the frame line is no press on the bar that runs under it.
  const int button = buttons_.buttonAt(buttonRowOrigin(frame), event.pos, frame.insideFrame());
  if (event.action == screen::MouseAction::Click) {
    if (button >= 0) {
      // Focus moves before the action runs, since the form may be gone afterwards.
      focusElement(fieldCount() + button);
      pressButton(button);
    }
    return true;
  }
  if (event.action != screen::MouseAction::Press) return true;

  if (setFocus) setFocus(this);
  if (button >= 0) {
    focusElement(fieldCount() + button);
    return true;
  }
  for (int i = 0; i < fieldCount(); ++i) {
    InputField& input = fields_[i].input;
    const screen::Rect bar = input.rect();
    const int labelX = frame.contentOrigin().x;
    // Spans from the start of the label to the end of the bar, with the blank cells between them.
    // For a label at 12 and a bar of 20 cells at 32 the width is 52 - 12 = 40.
    const screen::Rect withLabel{labelX, bar.y, bar.x + bar.width - labelX, 1};
    if (!withLabel.contains(event.pos)) continue;
    focusElement(i);
    if (bar.contains(event.pos)) {
      input.placeCursorAt(event.pos.x);
    } else {
      input.editor().setCursor(input.editor().text().size());
    }
    return true;
  }
  return true;  // elsewhere in the box: the form keeps the element it had
}

}  // namespace tui

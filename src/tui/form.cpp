#include "tui/form.h"

#include <algorithm>

#include "tui/width.h"

namespace tui {

namespace {

// Frame and padding on each side of the box.
constexpr int margin = 2;

}  // namespace

Form::Form() { setBorder(true); }

void Form::setColors(const Colors& colors) {
  colors_ = colors;
  for (Field& f : fields_) f.input.setStyles(colors_.field, colors_.fieldSelected);
}

Rect Form::boxRect() const {
  // Integer division rounds toward zero, negative quotients included.
  return {rect_.x + (rect_.width - boxSize_.width) / 2,
          rect_.y + (rect_.height - boxSize_.height) / 2, boxSize_.width, boxSize_.height};
}

int Form::labelColumnWidth() const {
  int widest = 0;
  for (const Field& f : fields_) widest = std::max(widest, textWidth(f.label));
  return widest + 1;
}

Rect Form::fieldRect(int index) const {
  const Rect box = boxRect();
  const Field& f = fields_.at(index);
  const int x = box.x + margin + labelColumnWidth();
  // Cut at the frame: the last cell a field may use is the one left of the right frame line.
  const int room = box.x + box.width - 1 - x;
  return {x, box.y + margin + 2 * index, std::clamp(f.width, 0, std::max(0, room)), 1};
}

Rect Form::buttonRect(int index) const {
  const Rect box = boxRect();
  int x = box.x + margin;
  for (int i = 0; i < index; ++i) x += textWidth(buttons_.at(i).label) + 4 + 1;
  return {x, box.y + margin + 2 * static_cast<int>(fields_.size()),
          textWidth(buttons_.at(index).label) + 4, 1};
}

void Form::placeFields() {
  for (int i = 0; i < fieldCount(); ++i) fields_[i].input.setRect(fieldRect(i));
}

void Form::addInputField(std::string label, std::string initial, int fieldWidth,
                         std::function<void(const std::string&)> changed) {
  Field f{std::move(label), fieldWidth, InputField(std::move(initial))};
  f.input.setStyles(colors_.field, colors_.fieldSelected);
  if (changed) changed(f.input.editor().text());
  f.input.setChangedFunc(std::move(changed));
  fields_.push_back(std::move(f));
}

void Form::addButton(std::string label, std::function<void()> selected) {
  buttons_.push_back({std::move(label), std::move(selected)});
}

void Form::setFocusedElement(int index) {
  if (index >= 0 && index < elementCount()) focusElement(index);
}

void Form::focusElement(int index) {
  if (index != focusIndex_ && focusIndex_ >= 0 && focusIndex_ < fieldCount()) {
    fields_[focusIndex_].input.editor().endTypingRun();
  }
  focusIndex_ = index;
}

void Form::draw(CellGrid& grid, const Widget* focused) {
  const Rect box = boxRect();
  // The frame goes around the box, not around the whole rect this form covers.
  const Rect clip = drawBoxOver(grid, focused, box).intersect(grid.bounds());

  const bool hasFocus = focused == this;
  if (hasFocus) grid.setCursor(std::nullopt);  // a field shows it again below
  placeFields();
  for (int i = 0; i < fieldCount(); ++i) {
    const Field& f = fields_[i];
    grid.print(box.x + margin, f.input.rect().y, f.label, colors_.label, clip);
    f.input.drawField(grid, clip, hasFocus && focusIndex_ == i);
  }
  for (int i = 0; i < buttonCount(); ++i) {
    const Rect r = buttonRect(i);
    const bool buttonFocused = hasFocus && focusIndex_ == fieldCount() + i;
    const Style& style = buttonFocused ? colors_.buttonFocused : colors_.button;
    grid.fill(r.intersect(clip), style);
    const std::string& label = buttons_[i].label;
    grid.print(r.x + (r.width - textWidth(label)) / 2, r.y, label, style, r.intersect(clip));
  }
}

void Form::pressButton(int index) {
  // The action may close the form and with it destroy this object: call a copy and touch
  // nothing afterwards.
  const auto action = buttons_.at(index).selected;
  if (action) action();
}

bool Form::handleKey(const Key& key, const SetFocus& setFocus) {
  const int count = elementCount();
  if (count == 0) return false;
  const bool onButton = focusIndex_ >= fieldCount();
  switch (key.code) {
    case KeyCode::Enter:
      if (onButton) {
        pressButton(focusIndex_ - fieldCount());
        return true;
      }
      [[fallthrough]];
    case KeyCode::Tab:
      focusElement((focusIndex_ + 1) % count);
      return true;
    case KeyCode::Backtab:
      focusElement((focusIndex_ + count - 1) % count);
      return true;
    case KeyCode::Escape:
      focusElement(0);
      return true;
    default:
      break;
  }
  if (!onButton) return fields_[focusIndex_].input.handleKey(key, setFocus);
  switch (key.code) {
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::Left:
    case KeyCode::Right:
      return true;  // arrows never move between elements
    default:
      return false;
  }
}

bool Form::handlePaste(std::string_view text) {
  if (focusIndex_ >= fieldCount()) return false;
  return fields_[focusIndex_].input.handlePaste(text);
}

bool Form::handleMouse(const MouseEvent& event, const SetFocus& setFocus) {
  const Rect box = boxRect();
  if (!box.contains(event.pos)) return false;
  if (event.button != MouseButton::Left) return true;  // inside the box, nothing else acts
  placeFields();

  const Rect inside{box.x + 1, box.y + 1, box.width - 2, box.height - 2};
  int button = -1;
  for (int i = 0; i < buttonCount(); ++i) {
    if (buttonRect(i).intersect(inside).contains(event.pos)) button = i;
  }
  if (event.action == MouseAction::Click) {
    if (button >= 0) {
      focusElement(fieldCount() + button);
      pressButton(button);
    }
    return true;
  }
  if (event.action != MouseAction::Press) return true;

  if (setFocus) setFocus(this);
  if (button >= 0) {
    focusElement(fieldCount() + button);
    return true;
  }
  for (int i = 0; i < fieldCount(); ++i) {
    InputField& input = fields_[i].input;
    const Rect bar = input.rect();
    const Rect withLabel{box.x + margin, bar.y, bar.x + bar.width - (box.x + margin), 1};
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

#include "tui/input_field.h"

#include <algorithm>

#include "screen/width.h"

namespace tui {

namespace {

// One character of the text as the screen shows it: a code point with its zero-width marks.
struct Shown {
  std::size_t start;
  std::size_t end;
  int column;  // first cell, counted from the start of the text
  int width;
};

std::vector<Shown> layOut(const LineEditor& editor) {
  const std::string& text = editor.text();
  const auto bounds = editor.boundaries();
  std::vector<Shown> shown;
  int column = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const int width = charWidth(decodeUtf8(text, bounds[i]).cp);
    shown.push_back({bounds[i], bounds[i + 1], column, width});
    column += width;
  }
  return shown;
}

}  // namespace

int InputField::scrollOffset(const LineEditor& editor, int width) {
  const int beforeCursor = textWidth(std::string_view(editor.text()).substr(0, editor.cursor()));
  return std::max(0, beforeCursor - std::max(0, width - 1));
}

void InputField::drawField(CellGrid& grid, const Rect& clip, bool hasFocus) const {
  const Rect area = rect_.intersect(clip);
  if (area.empty()) return;
  const Style& bar = hasFocus ? focusedStyle_ : style_;
  grid.fill(area, bar);
  const int offset = scrollOffset(editor_, rect_.width);
  const auto selection = editor_.selection();
  const std::string& text = editor_.text();
  for (const Shown& c : layOut(editor_)) {
    const int cell = c.column - offset;
    // A character that begins left of the bar is not drawn, not even its right half; a mark
    // with no character before it has no cell to join.
    if (cell < 0 || c.width == 0) continue;
    if (cell >= rect_.width) break;
    const bool selected = selection && c.start >= selection->first && c.start < selection->second;
    grid.put(rect_.x + cell, rect_.y, std::string_view(text).substr(c.start, c.end - c.start),
             c.width, selected ? selectedStyle_ : bar, area);
  }
  if (hasFocus) {
    const int cursorCell = textWidth(std::string_view(text).substr(0, editor_.cursor())) - offset;
    const Point p{rect_.x + cursorCell, rect_.y};
    if (area.contains(p)) grid.setCursor(p);
  }
}

void InputField::placeCursorAt(int x) {
  const int column = x - rect_.x + scrollOffset(editor_, rect_.width);
  for (const Shown& c : layOut(editor_)) {
    if (column < c.column + c.width) {
      editor_.setCursor(c.start);
      return;
    }
  }
  editor_.setCursor(editor_.text().size());
}

bool InputField::handleKey(const Key& key, const SetFocus& setFocus) {
  (void)setFocus;
  const std::string before = editor_.text();
  const bool used = editor_.handleKey(key);
  reportChange(before);
  return used;
}

bool InputField::handlePaste(std::string_view text) {
  const std::string before = editor_.text();
  editor_.insertText(text);
  reportChange(before);
  return true;
}

void InputField::reportChange(const std::string& before) {
  if (editor_.text() != before && changed_) changed_(editor_.text());
}

bool InputField::handleMouse(const MouseEvent& event, const SetFocus& setFocus) {
  if (event.action != MouseAction::Press || event.button != MouseButton::Left) return false;
  if (setFocus) setFocus(this);
  placeCursorAt(event.pos.x);
  return true;
}

}  // namespace tui

#include "tui/input_field.h"

#include <algorithm>

#include "screen/width.h"

namespace tui {

InputField::Layout InputField::layOut(int width, int untilColumn) const {
  const std::string& text = editor_.text();
  const std::size_t cursor = editor_.cursor();
  auto widthAt = [&](std::size_t pos) { return screen::charWidth(text::decodeUtf8(text, pos).cp); };
  // Back from the cursor over what fits left of it: the cursor stands after the text before it,
  // or, when that is wider than the bar minus one cell, in the bar's last cell.
  const int room = std::max(0, width - 1);
  int before = 0;  // cells from the first character laid out to the cursor
  std::size_t start = cursor;
  while (start > 0 && before < room) {
    start = editor_.previousBoundary(start);
    before += widthAt(start);
  }
  Layout layout;
  layout.cursorCell = (start == 0 && before <= room) ? before : room;
  // The first character may begin left of the bar (a wide one cut in half, or one more that
  // the walk took): its column is then negative.
  int column = layout.cursorCell - before;
  for (std::size_t pos = start; pos < text.size() && column < untilColumn;) {
    const std::size_t end = editor_.nextBoundary(pos);
    const int cells = widthAt(pos);
    layout.shown.push_back({pos, end, column, cells});
    column += cells;
    pos = end;
  }
  layout.end = layout.shown.empty() ? start : layout.shown.back().end;
  return layout;
}

void InputField::drawField(screen::CellGrid& grid, const screen::Rect& clip, bool hasFocus) const {
  const screen::Rect area = rect_.intersect(clip);
  if (area.empty()) return;
  const screen::Style& bar = hasFocus ? focusedStyle_ : style_;
  grid.fill(area, bar);
  const auto selection = editor_.selection();
  const std::string& text = editor_.text();
  const Layout layout = layOut(rect_.width, rect_.width);
  for (const Shown& c : layout.shown) {
    // A character that begins left of the bar is not drawn, not even its right half; a mark
    // with no character before it has no cell to join.
    if (c.column < 0 || c.width == 0) continue;
    const bool selected = selection && c.start >= selection->first && c.start < selection->second;
    grid.put(rect_.x + c.column, rect_.y, std::string_view(text).substr(c.start, c.end - c.start),
             c.width, selected ? selectedStyle_ : bar, area);
  }
  if (hasFocus) {
    const screen::Point p{rect_.x + layout.cursorCell, rect_.y};
    if (area.contains(p)) grid.setCursor(p);
  }
}

void InputField::placeCursorAt(int x) {
  const int column = x - rect_.x;
  const Layout layout = layOut(rect_.width, std::max(column + 1, rect_.width));
  for (const Shown& c : layout.shown) {
    if (column < c.column + c.width) {
      editor_.setCursor(c.start);
      return;
    }
  }
  editor_.setCursor(layout.end);
}

bool InputField::handleKey(const screen::Key& key, const SetFocus& setFocus) {
  (void)setFocus;
  const std::uint64_t before = editor_.revision();
  const bool used = editor_.handleKey(key);
  reportChange(before);
  if (editor_.pasteWasCut() && cut_) cut_();
  return used;
}

bool InputField::handlePaste(std::string_view text) {
  const std::uint64_t before = editor_.revision();
  const bool cut = editor_.insertText(text);
  reportChange(before);
  if (cut && cut_) cut_();
  return true;
}

void InputField::reportChange(std::uint64_t before) {
  if (editor_.revision() != before && changed_) changed_(editor_.text());
}

bool InputField::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  if (event.action != screen::MouseAction::Press || event.button != screen::MouseButton::Left)
    return false;
  if (setFocus) setFocus(this);
  placeCursorAt(event.pos.x);
  return true;
}

}  // namespace tui

/*
 * Places a dialog's box in an area, and lays out, paints and hit-tests its row of buttons. Drawing
 * and hit testing both take their bars from barRect, so a click finds the button seen there as
 * long as the caller passes the same origin and cuts to the same rectangle.
 */
#include "tui/dialog_frame.h"

#include "screen/width.h"

namespace tui {

namespace {

// Blank cells on either side of a label in its bar, and between two bars.
constexpr int barPadding = 2;
constexpr int barGap = 1;

int barWidth(const std::string& label) { return screen::textWidth(label) + 2 * barPadding; }

}  // namespace

DialogFrame DialogFrame::centredIn(const screen::Rect& area, screen::Size size) {
  // Integer division rounds toward zero, negative quotients included.
  return {{area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2,
           size.width, size.height}};
}

DialogFrame DialogFrame::atBottomOf(const screen::Rect& area, screen::Size size, int rowsBelow) {
  DialogFrame frame = centredIn(area, size);
  const int y = area.y + area.height - rowsBelow - size.height;
  // With a height of 13 and one row below, an area 14 high gives y = 0, which is taken; one 13
  // high gives -1, so the centred row stays.
  if (y >= area.y) frame.box.y = y;
  return frame;
}

int ButtonRow::width() const {
  int width = 0;
  for (const std::string& label : labels_) width += barWidth(label) + barGap;
  // The loop counts a gap after every bar, the last one included.
  return labels_.empty() ? 0 : width - barGap;
}

screen::Rect ButtonRow::barRect(screen::Point origin, int index) const {
  int x = origin.x;
  for (int i = 0; i < index; ++i) x += barWidth(labels_.at(i)) + barGap;
  return {x, origin.y, barWidth(labels_.at(index)), 1};
}

void ButtonRow::draw(screen::CellGrid& grid, screen::Point origin, const screen::Rect& clip,
                     int focused, const screen::Style& style,
                     const screen::Style& focusedStyle) const {
  for (int i = 0; i < count(); ++i) {
    const screen::Rect bar = barRect(origin, i);
    const screen::Style& barStyle = i == focused ? focusedStyle : style;
    const screen::Rect area = bar.intersect(clip);
    grid.fill(area, barStyle);
    // Printing starts from the uncut bar, so a clip hides part of the label instead of shifting
    // it.
    grid.print(bar.x + barPadding, bar.y, labels_[i], barStyle, area);
  }
}

int ButtonRow::buttonAt(screen::Point origin, screen::Point p, const screen::Rect& area) const {
  for (int i = 0; i < count(); ++i) {
    if (barRect(origin, i).intersect(area).contains(p)) return i;
  }
  return -1;
}

}  // namespace tui

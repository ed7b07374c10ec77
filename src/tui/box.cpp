/*
 * Paints a box in layers, each over the one before: background, frame lines, corners, then the
 * title on the top line. Drawing the widget itself uses its own rect, while an overlay can pass
 * another area to the same code. Both get their content rectangle from the same calculation, so
 * what derived widgets draw inside lines up with the frame.
 */
#include "tui/box.h"

#include <algorithm>

#include "screen/width.h"

namespace tui {
namespace {

struct FrameGlyphs {
  const char* horizontal;
  const char* vertical;
  const char* topLeft;
  const char* topRight;
  const char* bottomLeft;
  const char* bottomRight;
};

constexpr FrameGlyphs singleFrame{"─", "│", "┌", "┐", "└", "┘"};
constexpr FrameGlyphs doubleFrame{"═", "║", "╔", "╗", "╚", "╝"};

/// The longest head of text that fits in `room` cells, with "…" in its last cell when the
/// whole text does not fit.
std::string fitTitle(std::string_view text, int room) {
  if (room <= 0) return {};
  if (screen::textWidth(text) <= room) return std::string(text);
  std::string out;
  int used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    const int width = screen::charWidth(c.cp);
    // Keeps one cell back for the "…". With "服务列表" and room for 6 cells the limit is 5: two
    // characters take 4, a third would make 6, so the result is 5 cells wide, one less than the
    // room.
    if (used + width > room - 1) break;
    out.append(text.substr(pos, c.length));
    used += width;
    pos += c.length;
  }
  return out + "…";
}

}  // namespace

screen::Rect Box::inside(const screen::Rect& area) const {
  if (!border_) return area;
  // A box one cell wide gets an inner width of 0 instead of -1.
  return {area.x + 1, area.y + 1, std::max(0, area.width - 2), std::max(0, area.height - 2)};
}

void Box::draw(screen::CellGrid& grid, const Widget* focused) { drawBox(grid, focused); }

screen::Rect Box::drawBoxOver(screen::CellGrid& grid, const Widget* focused,
                              const screen::Rect& area) {
  const screen::Style style{screen::palette::white, background_, 0, {}};
  grid.fill(area, style);
  const screen::Rect inner = inside(area);
  // The corners need two columns and two rows; a smaller box shows only its background.
  if (!border_ || area.width < 2 || area.height < 2) return inner;

  // Containers override containsFocus to answer for their children as well.
  const FrameGlyphs& g = containsFocus(focused) ? doubleFrame : singleFrame;
  const int left = area.x;
  const int right = area.x + area.width - 1;
  const int top = area.y;
  const int bottom = area.y + area.height - 1;
  const screen::Rect& clip = area;
  for (int x = left + 1; x < right; ++x) {
    grid.put(x, top, g.horizontal, 1, style, clip);
    grid.put(x, bottom, g.horizontal, 1, style, clip);
  }
  for (int y = top + 1; y < bottom; ++y) {
    grid.put(left, y, g.vertical, 1, style, clip);
    grid.put(right, y, g.vertical, 1, style, clip);
  }
  grid.put(left, top, g.topLeft, 1, style, clip);
  grid.put(right, top, g.topRight, 1, style, clip);
  grid.put(left, bottom, g.bottomLeft, 1, style, clip);
  grid.put(right, bottom, g.bottomRight, 1, style, clip);

  const int room = area.width - 2;
  const std::string title = fitTitle(title_, room);
  if (title.empty()) return inner;
  const int width = screen::textWidth(title);
  int x = left + 1;
  // Halving drops the odd cell, so it ends up on the right: "abc" in a box 8 wide has 6 cells of
  // room and starts (6 - 3) / 2 = 1 cell in, with two line cells after it.
  if (titleAlign_ == Align::Center) x += (room - width) / 2;
  if (titleAlign_ == Align::Right) x += room - width;
  grid.print(x, top, title, style, {left + 1, top, room, 1});
  return inner;
}

}  // namespace tui

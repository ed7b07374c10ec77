#include "screen/cell_grid.h"

#include <algorithm>

#include "screen/width.h"

namespace screen {
namespace {

Cell blank(const Style& style) { return Cell{" ", style, 1}; }

bool startsCodePoint(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

/// The bytes of `text` that hold its first `count` code points (all of it when it has fewer).
std::size_t firstCodePoints(std::string_view text, int count) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (startsCodePoint(text[pos]) && count-- == 0) return pos;
  }
  return text.size();
}

/// Code points in a cell's text after its first one: the marks it holds.
int marksIn(std::string_view text) {
  const auto starts = std::count_if(text.begin(), text.end(), startsCodePoint);
  return static_cast<int>(std::max<std::ptrdiff_t>(0, starts - 1));
}

}  // namespace

CellGrid::CellGrid(Size size, const Style& fill) { resize(size, fill); }

void CellGrid::resize(Size size, const Style& fill) {
  size_ = {std::max(0, size.width), std::max(0, size.height)};
  const std::size_t count = static_cast<std::size_t>(size_.width) * size_.height;
  if (cells_.size() != count) {
    cells_.assign(count, blank(fill));
    return;
  }
  // The same size again (every frame): the cells are blanked where they are.
  for (Cell& c : cells_) setBlank(c, fill);
}

const Cell& CellGrid::at(int x, int y) const {
  return cells_.at(static_cast<std::size_t>(y) * size_.width + x);
}

Cell& CellGrid::at(int x, int y) {
  return cells_.at(static_cast<std::size_t>(y) * size_.width + x);
}

void CellGrid::clear(const Style& style) { std::fill(cells_.begin(), cells_.end(), blank(style)); }

void CellGrid::fill(const Rect& r, const Style& style) {
  const Rect area = r.intersect(bounds());
  for (int y = area.y; y < area.y + area.height; ++y) {
    // Blanking cell by cell as put does keeps the halves of wide characters at the edges
    // consistent.
    for (int x = area.x; x < area.x + area.width; ++x) putNarrow(x, y, " ", style);
  }
}

void CellGrid::breakWide(int x, int y) {
  const Cell& c = cell(x, y);
  if (c.width == 2 && x + 1 < size_.width) {
    setBlank(cell(x + 1, y), c.style);
  } else if (c.width == 0 && x > 0) {
    Cell& left = cell(x - 1, y);
    setBlank(left, left.style);
  }
}

void CellGrid::setBlank(Cell& target, const Style& style) {
  setText(target, " ");
  setStyle(target, style);
  target.width = 1;
}

void CellGrid::setStyle(Cell& target, const Style& style) {
  if (&target.style == &style) return;
  target.style.fg = style.fg;
  target.style.bg = style.bg;
  target.style.attrs = style.attrs;
  // Almost always empty on both sides.
  if (!target.style.link.empty() || !style.link.empty()) target.style.link = style.link;
}

void CellGrid::setText(Cell& target, std::string_view character) {
  // The usual case, one byte over one byte, without a call into the string's assignment.
  if (character.size() == 1 && target.text.size() == 1) {
    target.text[0] = character[0];
  } else {
    target.text.assign(character);
  }
}

void CellGrid::putNarrow(int x, int y, std::string_view character, const Style& style) {
  breakWide(x, y);
  Cell& c = cell(x, y);
  setText(c, character);
  setStyle(c, style);
  c.width = 1;
}

void CellGrid::put(int x, int y, std::string_view character, int width, const Style& style,
                   const Rect& clip) {
  const Rect area = clip.intersect(bounds());
  if (width <= 0) {
    // A combining mark or zero-width character joins the character on its left.
    if (y < 0 || y >= size_.height) return;
    int left = x - 1;
    if (left >= 0 && left < size_.width && at(left, y).width == 0 && left > 0) --left;
    if (!area.contains({left, y})) return;
    Cell& target = at(left, y);
    if (target.width == 0) return;
    const int room = maxMarksPerCell - marksIn(target.text);
    if (room > 0) target.text.append(character.substr(0, firstCodePoints(character, room)));
    return;
  }
  if (!area.contains({x, y})) return;
  // The character itself and at most maxMarksPerCell marks after it.
  character = character.substr(0, firstCodePoints(character, 1 + maxMarksPerCell));

  // Overwriting half of a wide character leaves its other half as a blank in its own style.
  if (width == 1) {
    putNarrow(x, y, character, style);
    return;
  }
  if (!area.contains({x + 1, y})) {
    breakWide(x, y);
    at(x, y) = blank(style);
    return;
  }
  breakWide(x, y);
  breakWide(x + 1, y);
  at(x, y) = Cell{std::string(character), style, 2};
  at(x + 1, y) = Cell{"", style, 0};
}

int CellGrid::print(int x, int y, std::string_view text, const Style& style, const Rect& clip) {
  const int start = x;
  const int right = clip.x + clip.width;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Utf8Char c = text::decodeUtf8(text, pos);
    const std::string_view bytes = text.substr(pos, c.length);
    pos += c.length;
    if (isControl(c.cp)) continue;
    const int width = charWidth(c.cp);
    if (width > 0 && x >= right) break;
    put(x, y, c.cp == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : bytes, width, style, clip);
    x += width;
  }
  return std::min(x, std::max(right, start)) - start;
}

std::string CellGrid::rowText(int y) const {
  std::string out;
  for (int x = 0; x < size_.width; ++x) {
    const Cell& c = at(x, y);
    if (c.width != 0) out += c.text;
  }
  return out;
}

std::string CellGrid::toString() const {
  std::string out;
  for (int y = 0; y < size_.height; ++y) {
    if (y > 0) out += '\n';
    out += rowText(y);
  }
  return out;
}

}  // namespace screen

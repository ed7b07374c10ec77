#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/geometry.h"
#include "screen/style.h"

namespace screen {

/// Most zero-width code points (combining marks, joiners, variation selectors) one cell keeps
/// after its character; put drops the rest. Terminals bound them too (xterm keeps two by
/// default, and a handful at most): eight is more than any written language stacks on one
/// letter (Vietnamese takes two, Tibetan and Thai stacks four or so), and it keeps a cell, and
/// so every redraw of it, at a few dozen bytes whatever a line of journal holds.
inline constexpr int maxMarksPerCell = 8;

/// One screen cell. `text` is one character with at most maxMarksPerCell zero-width code points
/// after it. A wide
/// character's left cell has width 2 and its right cell width 0 (and an empty text).
struct Cell {
  std::string text = " ";
  Style style;
  uint8_t width = 1;
  /// Every member equal. The cheap ones are compared first, and the text (a few bytes) without
  /// a call: a frame is compared cell by cell with the one before it.
  bool operator==(const Cell& other) const {
    if (width != other.width || style.fg != other.style.fg || style.bg != other.style.bg ||
        style.attrs != other.style.attrs || text.size() != other.text.size()) {
      return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != other.text[i]) return false;
    }
    return style.link == other.style.link;
  }
};

/// The frame that widgets draw into and the backend presents. Writes outside the grid, or
/// outside the clip rectangle given, are dropped.
class CellGrid {
 public:
  explicit CellGrid(Size size = {}, const Style& fill = screenStyle());

  Size size() const { return size_; }
  Rect bounds() const { return {0, 0, size_.width, size_.height}; }
  void resize(Size size, const Style& fill = screenStyle());

  const Cell& at(int x, int y) const;
  Cell& at(int x, int y);

  /// Every cell a blank in `style`.
  void clear(const Style& style = screenStyle());
  /// Blanks in `style` over r (clipped to the grid).
  void fill(const Rect& r, const Style& style);

  /// Puts one character (a code point's UTF-8 with its combining marks) of width `width`
  /// at (x, y). Width 0 appends to the cell on the left. A cell keeps maxMarksPerCell marks;
  /// further ones are dropped (at a cost that does not grow with how many there are). A wide
  /// character whose right half would leave `clip` is not drawn; overwriting half of a wide
  /// character blanks the other half.
  void put(int x, int y, std::string_view character, int width, const Style& style,
           const Rect& clip);
  /// Prints text from (x, y) on one row, character by character, stopping at clip's right
  /// edge; control characters are skipped. Returns the number of cells advanced.
  int print(int x, int y, std::string_view text, const Style& style, const Rect& clip);
  int print(int x, int y, std::string_view text, const Style& style) {
    return print(x, y, text, style, bounds());
  }

  /// Where the terminal's cursor is shown; none hides it.
  void setCursor(std::optional<Point> p) { cursor_ = p; }
  std::optional<Point> cursor() const { return cursor_; }

  /// The characters of one row (right halves of wide characters skipped): for tests.
  std::string rowText(int y) const;
  /// All rows joined by line feeds: for tests.
  std::string toString() const;

  bool operator==(const CellGrid&) const = default;

 private:
  /// The cell at (x, y), which must lie in the grid.
  Cell& cell(int x, int y) { return cells_[static_cast<std::size_t>(y) * size_.width + x]; }
  /// Before (x, y) is overwritten: the other half of a wide character there becomes a blank.
  void breakWide(int x, int y);
  /// put of a character one cell wide at (x, y), which lies in the grid and the clip.
  void putNarrow(int x, int y, std::string_view character, const Style& style);
  static void setBlank(Cell& target, const Style& style);
  static void setStyle(Cell& target, const Style& style);
  static void setText(Cell& target, std::string_view character);

  Size size_;
  std::vector<Cell> cells_;
  std::optional<Point> cursor_;
};

}  // namespace screen

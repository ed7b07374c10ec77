#pragma once

#include <string>
#include <vector>

#include "screen/cell_grid.h"
#include "screen/geometry.h"
#include "screen/style.h"

namespace tui {

/// Where the parts of a dialog go: a box of a fixed size centred in the rect the dialog covers,
/// the frame on the box's edge, one cell of padding inside it, then the content. The form and
/// the confirmation dialog both lay themselves out with it.
struct DialogFrame {
  /// Cells of frame and padding on each side of the content.
  static constexpr int margin = 2;

  /// A box of `size` centred in `area`: ((W − w)/2, (H − h)/2) from the area's corner, rounded
  /// toward zero, so that a box larger than the area is cut on both sides.
  static DialogFrame centredIn(const screen::Rect& area, screen::Size size);
  /// A box of `size` centred across `area` whose bottom edge lies `rowsBelow` rows above the
  /// area's bottom, leaving the rows above it to what lies under the dialog; where the area has
  /// no room for that, as centredIn.
  static DialogFrame atBottomOf(const screen::Rect& area, screen::Size size, int rowsBelow);
  /// The size of the box around content of `content` cells.
  static screen::Size boxSizeFor(screen::Size content) {
    return {content.width + 2 * margin, content.height + 2 * margin};
  }

  /// The first cell of the content, inside frame and padding.
  screen::Point contentOrigin() const { return {box.x + margin, box.y + margin}; }
  /// The box without its frame lines (empty for a box too small to have an inside).
  screen::Rect insideFrame() const { return {box.x + 1, box.y + 1, box.width - 2, box.height - 2}; }

  screen::Rect box;
};

/// The button row of a dialog: one bar per button, its label with two blank cells on either
/// side, one cell between bars. The row knows the labels and where the bars go; the dialog keeps
/// the focus and decides what a button does, by its index.
class ButtonRow {
 public:
  void add(std::string label) { labels_.push_back(std::move(label)); }
  int count() const { return static_cast<int>(labels_.size()); }
  /// The label of button `index`; throws std::out_of_range when there is no such button.
  const std::string& label(int index) const { return labels_.at(index); }

  /// Cells from the left edge of the first bar to the right edge of the last (0 without buttons).
  int width() const;
  /// The bar of button `index` in a row that begins at `origin`; throws std::out_of_range when
  /// there is no such button.
  screen::Rect barRect(screen::Point origin, int index) const;
  /// Draws the bars of a row that begins at `origin`, cut to `clip`: button `focused` in
  /// `focusedStyle`, every other one in `style` (a `focused` that is no button's index: none).
  void draw(screen::CellGrid& grid, screen::Point origin, const screen::Rect& clip, int focused,
            const screen::Style& style, const screen::Style& focusedStyle) const;
  /// The index of the button whose bar, cut to `area`, holds `p`; -1 for none.
  int buttonAt(screen::Point origin, screen::Point p, const screen::Rect& area) const;

 private:
  std::vector<std::string> labels_;
};

/// Focus cycling among `count` elements (count > 0): the element after `index`, the last one
/// wrapping to the first.
inline int nextInCycle(int index, int count) { return (index + 1) % count; }
/// The element before `index` among `count` (count > 0), the first one wrapping to the last.
inline int previousInCycle(int index, int count) { return (index + count - 1) % count; }

}  // namespace tui

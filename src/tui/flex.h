#pragma once

#include <memory>
#include <vector>

#include "tui/widget.h"

namespace tui {

/// Lays its items out side by side (Horizontal) or top to bottom (Vertical). Fixed sizes are
/// served first; then each proportional item gets (space left × its proportion) ÷ (sum of the
/// proportions not yet served), rounded toward zero, in order, so the last items take the odd
/// cells. Nothing clamps the space left when fixed sizes exceed the room.
class Flex : public Widget {
 public:
  enum class Direction : uint8_t { Horizontal, Vertical };
  explicit Flex(Direction direction) : direction_(direction) {}

  /// fixedSize > 0 gives the item that many cells; otherwise it takes `proportion` of the rest.
  void addItem(std::shared_ptr<Widget> item, int fixedSize, int proportion);

  /// The sizes the items get along the direction for `room` cells.
  std::vector<int> layout(int room) const;

  void draw(screen::CellGrid& grid, const Widget* focused) override;
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;
  bool containsFocus(const Widget* focused) const override;

 private:
  struct Item {
    std::shared_ptr<Widget> widget;
    int fixedSize;
    int proportion;
  };
  Direction direction_;
  std::vector<Item> items_;
};

}  // namespace tui

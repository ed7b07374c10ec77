#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tui/box.h"

namespace tui {

/// A framed list of one-line entries (read as colour markup, or shown exactly as written: see
/// setPlainText). The current entry is drawn
/// black on white across the inner width. Keys: Down/Tab, Up/Backtab (wrapping), Home, End,
/// PgDn, PgUp, Right/Left (shift the texts by 2 columns, never further than the end of the widest
/// entry needs, also after a resize), Enter/Space (select). A click on an
/// entry's row selects it; the wheel scrolls without changing the current entry.
class List : public Box {
 public:
  using Notify = std::function<void(int index, const std::string& mainText)>;
  /// The text of the entry at `index` (0 to the count given with it, exclusive).
  using ItemText = std::function<std::string(int index)>;

  void clear();
  void addItem(std::string mainText);
  /// Replaces every entry at once: as clear() and then addItem() for each text, in one move.
  void setItems(std::vector<std::string> texts);
  /// Replaces every entry at once with `count` entries whose texts `text` makes each time one is
  /// needed (drawn, measured, handed to a handler), so that the list keeps none of them: for
  /// entries whose texts the owner keeps in another form. Until the next clear() or setItems.
  void setItems(int count, ItemText text);
  /// Shows the entries exactly as written instead of reading them as colour markup: for texts
  /// from outside, such as file names, which then need no escaping.
  void setPlainText(bool plain);
  int itemCount() const { return text_ ? count_ : static_cast<int>(items_.size()); }
  std::string itemText(int index) const;
  int currentItem() const { return current_; }
  /// Makes index current (clamped) and raises the change notification if it changed.
  void setCurrentItem(int index);
  void setChangedFunc(Notify fn) { changed_ = std::move(fn); }
  void setSelectedFunc(Notify fn) { selected_ = std::move(fn); }
  int scrollOffset() const { return offset_; }
  int horizontalOffset() const { return shift_; }

  void draw(screen::CellGrid& grid, const Widget* focused) override;
  bool handleKey(const screen::Key& key, const SetFocus& setFocus) override;
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;

 private:
  /// Moves to index and raises the change notification if that changed the current entry.
  void moveTo(int index);
  /// Scrolls the rows so that the current entry is shown.
  void keepCurrentVisible();
  int pageHeight() const;
  /// The width of the widest entry's visible text: measured at the first need, then kept
  /// until the entries change.
  int widestEntry();
  /// The largest shift: the least multiple of 2 that shows the end of the widest entry.
  int widestShift();

  std::vector<std::string> items_;
  // Set by setItems(count, text): the entries' texts are made by text_ instead of kept in items_.
  ItemText text_;
  int count_ = 0;
  bool plain_ = false;
  std::optional<int> widest_;
  int current_ = 0;
  int offset_ = 0;
  int shift_ = 0;
  Notify changed_;
  Notify selected_;
};

}  // namespace tui

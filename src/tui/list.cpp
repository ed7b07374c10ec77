/*
 * Keeps a scrollable column of entries, turns keys and mouse events into moves and selections, and
 * paints the rows that fit. Texts come either from kept strings or from a function called on
 * demand; itemCount() and itemText() hide which, and drawing, moving and measuring read entries
 * through them. Key moves go through moveTo(), which scrolls and then notifies. Drawing settles
 * the row offset and the sideways shift again, since entries or size may have changed in between.
 */
#include "tui/list.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "screen/width.h"
#include "tui/markup.h"

namespace tui {

// The plain-text setting and the handlers survive, and no change is notified although current_
// returns to 0.
void List::clear() {
  items_.clear();
  text_ = nullptr;
  count_ = 0;
  widest_.reset();
  current_ = 0;
  offset_ = 0;
  shift_ = 0;
}

void List::addItem(std::string mainText) {
  if (text_) {
    // Entries made on demand become kept ones, followed by the new one.
    std::vector<std::string> kept;
    // Filled aside while text_ still makes the texts: if a call throws, the list stays as it was.
    kept.reserve(static_cast<std::size_t>(count_) + 1);
    for (int i = 0; i < count_; ++i) kept.push_back(text_(i));
    text_ = nullptr;
    count_ = 0;
    items_ = std::move(kept);
  }
  items_.push_back(std::move(mainText));
  widest_.reset();
}

void List::setItems(std::vector<std::string> texts) {
  clear();
  items_ = std::move(texts);
}

void List::setItems(int count, ItemText text) {
  clear();
  // A null function or a count below 1 leaves the list empty, so a set text_ implies count_ > 0.
  if (count <= 0 || !text) return;
  count_ = count;
  text_ = std::move(text);
}

std::string List::itemText(int index) const {
  if (text_) {
    // Matches at() below, where a negative index becomes a huge unsigned value and throws the same
    // type.
    if (index < 0 || index >= count_) throw std::out_of_range("tui::List::itemText");
    return text_(index);
  }
  return items_.at(static_cast<std::size_t>(index));
}

void List::setPlainText(bool plain) {
  plain_ = plain;
  widest_.reset();
}

void List::setCurrentItem(int index) {
  // Without entries the upper bound would be -1, below the lower one, which std::clamp does not
  // allow.
  if (itemCount() == 0) return;
  moveTo(std::clamp(index, 0, itemCount() - 1));
}

// Does not check the range: callers pass an existing index. Scrolling comes first so that the
// handler sees the new offset.
void List::moveTo(int index) {
  if (index == current_) return;
  current_ = index;
  keepCurrentVisible();
  if (changed_) changed_(current_, itemText(current_));
}

int List::pageHeight() const { return innerRect().height; }

void List::keepCurrentVisible() {
  // A height of 0 would put offset_ one past the current entry. With height 4, going from offset 0
  // to entry 9 gives 9 - 4 + 1 = 6.
  const int height = std::max(1, pageHeight());
  if (current_ < offset_) offset_ = current_;
  if (current_ >= offset_ + height) offset_ = current_ - height + 1;
  // Leaves no blank rows at the end when the list grew taller: offset 6 of 10 entries becomes 2 at
  // height 8.
  offset_ = std::clamp(offset_, 0, std::max(0, itemCount() - height));
}

int List::widestEntry() {
  if (!widest_) {
    int widest = 0;
    for (int i = 0; i < itemCount(); ++i) {
      const std::string item = itemText(i);
      widest =
          std::max(widest, plain_ ? screen::textWidth(item) : screen::textWidth(stripMarkup(item)));
    }
    widest_ = widest;
  }
  return *widest_;
}

int List::widestShift() {
  // Right stops at the first shift that shows the widest entry's end.
  const int need = std::max(0, widestEntry() - innerRect().width);
  // Rounds an odd need up: 3 gives 4, while 4 stays 4.
  return (need + 1) / 2 * 2;
}

void List::draw(screen::CellGrid& grid, const Widget* focused) {
  drawBox(grid, focused);
  const screen::Rect inner = innerRect();
  if (inner.empty()) return;
  keepCurrentVisible();
  // The width or the entries may have changed since the last shift. Unshifted, the widest
  // entry need not be known (measuring every entry would hold up the first frame).
  if (shift_ > 0) shift_ = std::min(shift_, widestShift());
  const screen::Style normal{screen::palette::white, background(), 0, {}};
  const screen::Style highlighted{screen::palette::black, screen::palette::white, 0, {}};
  for (int row = 0; row < inner.height; ++row) {
    const int index = offset_ + row;
    if (index >= itemCount()) break;
    const screen::Rect line{inner.x, inner.y + row, inner.width, 1};
    const screen::Style& base = index == current_ ? highlighted : normal;
    grid.fill(line, base);
    int x = inner.x - shift_;
    const std::string text = itemText(index);
    if (plain_) {
      grid.print(x, line.y, text, base, line);
      continue;
    }
    for (const StyledRun& run : parseMarkup(text, base)) {
      x += grid.print(x, line.y, run.text, run.style, line);
      if (x >= line.x + line.width) break;
    }
  }
}

bool List::handleKey(const screen::Key& key, const SetFocus& setFocus) {
  (void)setFocus;
  const int count = itemCount();
  const int last = std::max(0, count - 1);
  const int page = std::max(1, pageHeight());
  const bool space = key.code == screen::KeyCode::Char && key.ch == U' ' && key.mods == 0;
  switch (key.code) {
    case screen::KeyCode::Down:
    case screen::KeyCode::Tab:
      if (count > 0) moveTo((current_ + 1) % count);
      return true;
    case screen::KeyCode::Up:
    case screen::KeyCode::Backtab:
      // Adding count keeps the sum from going negative: from entry 0 of 10, 9 % 10 = 9.
      if (count > 0) moveTo((current_ + count - 1) % count);
      return true;
    case screen::KeyCode::Home:
      if (count > 0) moveTo(0);
      return true;
    case screen::KeyCode::End:
      if (count > 0) moveTo(last);
      return true;
    case screen::KeyCode::PageDown:
      if (count > 0) moveTo(std::min(last, current_ + page));
      return true;
    case screen::KeyCode::PageUp:
      if (count > 0) moveTo(std::max(0, current_ - page));
      return true;
    case screen::KeyCode::Right:
      // Only while some entry still reaches past the right edge.
      shift_ = std::min(shift_ + 2, widestShift());
      return true;
    case screen::KeyCode::Left:
      // Clamps before stepping, so that Left shows at once after a resize: shift 36 with a new
      // limit of 16 gives 14.
      shift_ = std::max(0, std::min(shift_, widestShift()) - 2);
      return true;
    case screen::KeyCode::Enter:
      if (count > 0 && selected_) selected_(current_, itemText(current_));
      return true;
    default:
      if (!space) return false;
      if (count > 0 && selected_) selected_(current_, itemText(current_));
      return true;
  }
}

bool List::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  const screen::Rect inner = innerRect();
  switch (event.action) {
    case screen::MouseAction::Click: {
      if (event.button != screen::MouseButton::Left) return false;
      setFocus(this);
      const int row = event.pos.y - inner.y;
      const int index = offset_ + row;
      if (row < 0 || row >= inner.height || index >= itemCount()) return true;
      // The clicked entry is current by the time the selection handler runs.
      const bool changed = index != current_;
      current_ = index;
      keepCurrentVisible();
      if (selected_) selected_(current_, itemText(current_));
      if (changed && changed_) changed_(current_, itemText(current_));
      return true;
    }
    case screen::MouseAction::WheelUp:
      // The current entry must still fit on the bottom row afterwards: with 4 rows and offset 6,
      // entry 8 allows the step, entry 9 does not.
      if (offset_ > 0 && current_ <= offset_ - 1 + inner.height - 1) --offset_;
      return true;
    case screen::MouseAction::WheelDown:
      // Stops once the current entry is on the top row or the last entry is shown.
      if (offset_ + 1 <= current_ && offset_ + 1 <= itemCount() - inner.height) ++offset_;
      return true;
    default:
      return false;
  }
}

}  // namespace tui

#include "tui/text_view.h"

#include <algorithm>

#include "screen/cell_grid.h"
#include "screen/width.h"

namespace tui {
namespace {

class LineBuilder {
 public:
  explicit LineBuilder(int width) : width_(width) {}

  void add(std::string_view bytes, int cells, const screen::Style& style) {
    if (cells > 0 && used_ > 0 && used_ + cells > width_) newLine();
    append(bytes, style);
    used_ += cells;
  }

  void tab(const screen::Style& style) {
    const int next = (used_ / 4 + 1) * 4;
    if (next > width_) {
      // The tab would pass the right edge: it fills the line and ends it.
      append(std::string(std::max(0, width_ - used_), ' '), style);
      newLine();
      return;
    }
    append(std::string(next - used_, ' '), style);
    used_ = next;
  }

  void newLine() {
    lines_.push_back(std::move(current_));
    current_.clear();
    used_ = 0;
    open_ = false;
  }

  std::vector<std::vector<StyledRun>> finish() {
    // A break at the very end of the text ends the last line; it does not open another.
    if (open_) lines_.push_back(std::move(current_));
    return std::move(lines_);
  }

 private:
  void append(std::string_view bytes, const screen::Style& style) {
    open_ = true;
    if (bytes.empty()) return;
    if (current_.empty() || !(current_.back().style == style)) current_.push_back({{}, style});
    current_.back().text.append(bytes);
  }

  int width_;
  int used_ = 0;
  bool open_ = false;  ///< whether the current line has been started
  std::vector<StyledRun> current_;
  std::vector<std::vector<StyledRun>> lines_;
};

}  // namespace

std::vector<std::vector<StyledRun>> TextView::wrap(std::string_view markup,
                                                   const screen::Style& base, int width) {
  LineBuilder out(std::max(1, width));
  bool afterCr = false;
  int marks = 0;  // zero-width code points since the last character that takes a cell
  for (const StyledRun& run : parseMarkup(markup, base)) {
    const std::string_view text = run.text;
    for (std::size_t pos = 0; pos < text.size();) {
      const text::Utf8Char c = text::decodeUtf8(text, pos);
      const std::string_view bytes = text.substr(pos, c.length);
      pos += c.length;
      const bool lfAfterCr = afterCr && c.cp == U'\n';
      afterCr = c.cp == U'\r';
      if (lfAfterCr) continue;
      if (screen::isMandatoryBreak(c.cp)) {
        out.newLine();
        marks = 0;
      } else if (c.cp == U'\t') {
        out.tab(run.style);
        marks = 0;
      } else if (!screen::isControl(c.cp)) {
        const int cells = screen::charWidth(c.cp);
        marks = cells == 0 ? marks + 1 : 0;
        // The grid keeps no more marks on a cell than this: the lines keep none of the rest
        // either, so a line of a hundred thousand marks costs a redraw no more than a few.
        if (marks > screen::maxMarksPerCell) continue;
        out.add(c.cp == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : bytes, cells, run.style);
      }
    }
  }
  return out.finish();
}

void TextView::setText(std::string text) {
  text_ = std::move(text);
  linesWidth_ = -1;
  if (changed_) changed_();
}

void TextView::scrollToBeginning() {
  row_ = 0;
  followEnd_ = false;
}

void TextView::scrollToEnd() { followEnd_ = true; }

const std::vector<std::vector<StyledRun>>& TextView::lines() {
  const int width = innerRect().width;
  if (linesWidth_ != width || !(linesBackground_ == background())) {
    lines_ = wrap(text_, screen::Style{screen::palette::white, background(), 0, {}}, width);
    linesWidth_ = width;
    linesBackground_ = background();
  }
  return lines_;
}

void TextView::settleScroll() {
  const int last = static_cast<int>(lines().size()) - innerRect().height;
  if (followEnd_) row_ = last;
  row_ = std::clamp(row_, 0, std::max(0, last));
}

void TextView::scrollBy(int delta) {
  settleScroll();
  row_ += delta;
  settleScroll();
}

void TextView::scrollUp(int lines) {
  // Starts from where follow-the-end has put the view, not from a row it left behind.
  settleScroll();
  followEnd_ = false;
  scrollBy(-lines);
}

void TextView::draw(screen::CellGrid& grid, const Widget* focused) {
  drawBox(grid, focused);
  const screen::Rect inner = innerRect();
  settleScroll();
  if (inner.empty()) return;
  const auto& all = lines();
  for (int i = 0; i < inner.height && row_ + i < static_cast<int>(all.size()); ++i) {
    const screen::Rect line{inner.x, inner.y + i, inner.width, 1};
    int x = inner.x;
    for (const StyledRun& run : all[row_ + i])
      x += grid.print(x, line.y, run.text, run.style, line);
  }
}

bool TextView::handleKey(const screen::Key& key, const SetFocus& setFocus) {
  (void)setFocus;
  const int page = std::max(1, innerRect().height);
  const bool plain = key.code == screen::KeyCode::Char && key.mods == 0;
  const bool ctrl = key.code == screen::KeyCode::Char && key.mods == screen::mod::ctrl;
  if (key.code == screen::KeyCode::Home || (plain && key.ch == U'g')) {
    scrollToBeginning();
  } else if (key.code == screen::KeyCode::End || (plain && key.ch == U'G')) {
    scrollToEnd();
  } else if (key.code == screen::KeyCode::Down || (plain && key.ch == U'j')) {
    scrollBy(1);
  } else if (key.code == screen::KeyCode::Up || (plain && key.ch == U'k')) {
    scrollUp(1);
  } else if (key.code == screen::KeyCode::PageDown || (ctrl && key.ch == U'f')) {
    scrollBy(page);
  } else if (key.code == screen::KeyCode::PageUp || (ctrl && key.ch == U'b')) {
    scrollUp(page);
  } else if (key.code == screen::KeyCode::Enter || key.code == screen::KeyCode::Tab ||
             key.code == screen::KeyCode::Backtab || key.code == screen::KeyCode::Escape) {
    // Swallowed so that they never reach anything else while the pane has the focus.
  } else {
    return false;
  }
  return true;
}

bool TextView::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  switch (event.action) {
    case screen::MouseAction::Press:
      if (event.button != screen::MouseButton::Left) return false;
      setFocus(this);
      return true;
    case screen::MouseAction::WheelUp:
      scrollUp(1);
      return true;
    case screen::MouseAction::WheelDown:
      scrollBy(1);
      if (row_ + innerRect().height >= static_cast<int>(lines().size())) followEnd_ = true;
      return true;
    default:
      return false;
  }
}

}  // namespace tui

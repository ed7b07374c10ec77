#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/box.h"
#include "tui/markup.h"

namespace tui {

/// A framed, scrollable view of one markup text. Lines break at line feeds, CR LF, the Unicode
/// mandatory breaks, and where the inner width runs out (character by character, words play no
/// part); tabs advance to the next multiple of 4 cells (a tab that would pass the right edge ends
/// the line); control characters take no cell.
class TextView : public Box {
 public:
  /// Replaces the whole text; the scroll state stays (it is clamped at the next draw). Calls the
  /// changed function afterwards.
  void setText(std::string text);
  const std::string& text() const { return text_; }
  void setChangedFunc(std::function<void()> fn) { changed_ = std::move(fn); }

  /// First shown line 0, follow-the-end off.
  void scrollToBeginning();
  /// Follow-the-end on.
  void scrollToEnd();
  int scrollRow() const { return row_; }
  bool followsEnd() const { return followEnd_; }

  /// The text broken into display lines for `width` cells (one run list per line).
  static std::vector<std::vector<StyledRun>> wrap(std::string_view markup,
                                                  const screen::Style& base, int width);

  void draw(screen::CellGrid& grid, const Widget* focused) override;
  bool handleKey(const screen::Key& key, const SetFocus& setFocus) override;
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;

 private:
  /// The text broken for the current inner width (kept until the text or the width changes).
  const std::vector<std::vector<StyledRun>>& lines();
  /// Applies follow-the-end and keeps the first shown line in range for the current size.
  void settleScroll();
  /// Moves the first shown line by delta lines.
  void scrollBy(int delta);
  /// Moves up by `lines` lines and turns follow-the-end off.
  void scrollUp(int lines);

  std::string text_;
  int row_ = 0;
  bool followEnd_ = false;
  std::function<void()> changed_;
  std::vector<std::vector<StyledRun>> lines_;
  int linesWidth_ = -1;            ///< width lines_ was broken for; -1 when lines_ is stale
  screen::Color linesBackground_;  ///< background lines_ was styled with
};

}  // namespace tui

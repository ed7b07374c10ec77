#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/line_editor.h"
#include "tui/widget.h"

namespace tui {

/// A one-row input field over a LineEditor: a bar as wide as its rect, the text in the field
/// style, selected text in the selection style. While the text before the cursor is wider than
/// the bar minus one cell, the text is shown shifted left so that the cursor stands in the
/// bar's last cell; a wide character cut at the left edge leaves a blank cell. Usable on its
/// own or drawn and driven by a container such as Form.
///
/// Drawing, a key and a mouse press cost what the bar shows, never the whole text: the layout
/// starts from the cursor and walks only as far as the bar reaches.
class InputField : public Widget {
 public:
  using Changed = std::function<void(const std::string&)>;

  explicit InputField(std::string text = {}, LineEditor::Limits limits = {})
      : editor_(std::move(text), limits) {}

  LineEditor& editor() { return editor_; }
  const LineEditor& editor() const { return editor_; }
  /// The bar's style, the bar's while it has the focus, and the selected text's. A focused bar
  /// that looks like the others (they differ by the cursor alone) carries attr::highlight, so
  /// that a terminal without colours shows it in reverse video.
  void setStyles(const screen::Style& normal, const screen::Style& focused,
                 const screen::Style& selected) {
    style_ = normal;
    focusedStyle_ = focused;
    selectedStyle_ = selected;
  }
  /// Called with the whole text after every key that changed it.
  void setChangedFunc(Changed fn) { changed_ = std::move(fn); }
  /// Called after a paste (handlePaste or Ctrl-V) of which some text was dropped because the
  /// field was full (LineEditor::Limits::maxBytes), after the change was reported.
  void setCutFunc(std::function<void()> fn) { cut_ = std::move(fn); }

  /// Draws the bar over rect(), cut to `clip`; with the focus, the grid's cursor is put on the
  /// cursor's cell (when that cell is visible).
  void drawField(screen::CellGrid& grid, const screen::Rect& clip, bool hasFocus) const;
  /// Puts the cursor on the character shown at screen column x (as last drawn), or at the end
  /// of the text when x lies behind it; left of the bar, on the first character drawn.
  void placeCursorAt(int x);

  void draw(screen::CellGrid& grid, const Widget* focused) override {
    drawField(grid, grid.bounds(), focused == this);
  }
  /// Gives the key to the editor and reports a change; returns whether the key was used.
  bool handleKey(const screen::Key& key, const SetFocus& setFocus) override;
  /// Inserts the text as LineEditor::insertText does and reports a change; always used.
  bool handlePaste(std::string_view text) override;
  /// A left press takes the focus and places the cursor.
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;

 private:
  /// One character as the bar shows it: a code point with its zero-width marks.
  struct Shown {
    std::size_t start;
    std::size_t end;
    int column;  // cell in the bar (negative: begins left of it)
    int width;
  };
  struct Layout {
    std::vector<Shown> shown;
    int cursorCell = 0;   // the cursor's cell in the bar
    std::size_t end = 0;  // where the last character laid out ends
  };
  /// The characters of a bar `width` cells wide from the one at its left edge on, as long as
  /// they begin left of cell `untilColumn`.
  Layout layOut(int width, int untilColumn) const;
  /// Calls the change callback if the text changed since the editor's revision `before`.
  void reportChange(std::uint64_t before);

  LineEditor editor_;
  screen::Style style_{screen::palette::white, screen::palette::blue, 0, {}};
  screen::Style focusedStyle_{
      screen::palette::white, screen::palette::blue, screen::attr::highlight, {}};
  screen::Style selectedStyle_{screen::palette::black, screen::palette::white, 0, {}};
  Changed changed_;
  std::function<void()> cut_;
};

}  // namespace tui

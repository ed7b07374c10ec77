#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tui/line_editor.h"
#include "tui/widget.h"

namespace tui {

/// A one-row input field over a LineEditor: a bar as wide as its rect, the text in the field
/// style, selected text in the selection style. While the text before the cursor is wider than
/// the bar minus one cell, the text is shown shifted left so that the cursor stands in the
/// bar's last cell; a wide character cut at the left edge leaves a blank cell. Usable on its
/// own or drawn and driven by a container such as Form.
class InputField : public Widget {
 public:
  using Changed = std::function<void(const std::string&)>;

  explicit InputField(std::string text = {}) : editor_(std::move(text)) {}

  LineEditor& editor() { return editor_; }
  const LineEditor& editor() const { return editor_; }
  /// The bar's style, the bar's while it has the focus, and the selected text's. A focused bar
  /// that looks like the others (they differ by the cursor alone) carries attr::highlight, so
  /// that a terminal without colours shows it in reverse video.
  void setStyles(const Style& normal, const Style& focused, const Style& selected) {
    style_ = normal;
    focusedStyle_ = focused;
    selectedStyle_ = selected;
  }
  /// Called with the whole text after every key that changed it.
  void setChangedFunc(Changed fn) { changed_ = std::move(fn); }

  /// Cells the text is shifted left in a bar `width` cells wide.
  static int scrollOffset(const LineEditor& editor, int width);

  /// Draws the bar over rect(), cut to `clip`; with the focus, the grid's cursor is put on the
  /// cursor's cell (when that cell is visible).
  void drawField(CellGrid& grid, const Rect& clip, bool hasFocus) const;
  /// Puts the cursor on the character shown at screen column x (as last drawn), or at the end
  /// of the text when x lies behind it.
  void placeCursorAt(int x);

  void draw(CellGrid& grid, const Widget* focused) override {
    drawField(grid, grid.bounds(), focused == this);
  }
  /// Gives the key to the editor and reports a change; returns whether the key was used.
  bool handleKey(const Key& key, const SetFocus& setFocus) override;
  /// Inserts the text as LineEditor::insertText does and reports a change; always used.
  bool handlePaste(std::string_view text) override;
  /// A left press takes the focus and places the cursor.
  bool handleMouse(const MouseEvent& event, const SetFocus& setFocus) override;

 private:
  /// Calls the change callback if the text differs from `before`.
  void reportChange(const std::string& before);

  LineEditor editor_;
  Style style_{palette::white, palette::blue, 0, {}};
  Style focusedStyle_{palette::white, palette::blue, attr::highlight, {}};
  Style selectedStyle_{palette::black, palette::white, 0, {}};
  Changed changed_;
};

}  // namespace tui

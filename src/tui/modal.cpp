/*
 * Lays out, paints and runs a centred question box with a row of buttons. No geometry is stored:
 * drawing, mouse handling and the rectangle queries rebuild it through layout() from the current
 * rect, text and labels, so they agree without a refresh step. Keys and mouse move one shared
 * focused index, and both report through answer(), after which the object may no longer exist.
 */
#include "tui/modal.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "screen/width.h"

namespace tui {

namespace {

int lineWidth(const std::vector<StyledRun>& line) {
  int width = 0;
  for (const StyledRun& r : line) width += screen::textWidth(r.text);
  return width;
}

}  // namespace

Modal::Modal() {
  setBorder(true);
  setBackground(screen::palette::blue);
}

void Modal::addButtons(std::vector<std::string> labels) {
  for (std::string& l : labels) buttons_.add(std::move(l));
}

int Modal::textWidth(int screenWidth) const {
  // Labels of 8 and 6 cells give -2 + 14 + 12 = 24, one more than the 12 + 1 + 10 = 23 cells the
  // bars take. With no buttons the need stays at -2 and the third of the screen decides.
  int buttonsNeed = -2;
  for (int i = 0; i < buttons_.count(); ++i)
    buttonsNeed += screen::textWidth(buttons_.label(i)) + 6;
  return std::max(screenWidth / 3, buttonsNeed);
}

Modal::Layout Modal::layout() const {
  Layout l;
  l.width = textWidth(rect_.width);
  l.lines = tui::breakLines(text_, colors_.text, l.width);
  // The text, one empty row, the buttons.
  const int contentHeight = static_cast<int>(l.lines.size()) + 2;
  l.frame = DialogFrame::centredIn(rect_, DialogFrame::boxSizeFor({l.width, contentHeight}));
  return l;
}

screen::Rect Modal::boxRect() const { return layout().frame.box; }

screen::Point Modal::buttonRowOrigin(const Layout& l) const {
  const screen::Point content = l.frame.contentOrigin();
  return {content.x + (l.width - buttons_.width()) / 2,
          content.y + static_cast<int>(l.lines.size()) + 1};
}

screen::Rect Modal::buttonRect(int index) const {
  const Layout l = layout();
  return buttons_.barRect(buttonRowOrigin(l), index);
}

void Modal::draw(screen::CellGrid& grid, const Widget* focused) {
  const Layout l = layout();
  // The frame goes around the box, not around the whole rect this dialog covers.
  const screen::Rect clip = drawBoxOver(grid, focused, l.frame.box).intersect(grid.bounds());

  const bool hasFocus = focused == this;
  if (hasFocus) grid.setCursor(std::nullopt);
  const screen::Point content = l.frame.contentOrigin();
  for (std::size_t i = 0; i < l.lines.size(); ++i) {
    const int y = content.y + static_cast<int>(i);
    // The division rounds down, so an odd spare cell ends up on the right: 13 cells in a width of
    // 26 start 6 cells in.
    int x = content.x + (l.width - lineWidth(l.lines[i])) / 2;
    for (const StyledRun& run : l.lines[i]) x += grid.print(x, y, run.text, run.style, clip);
  }
  buttons_.draw(grid, buttonRowOrigin(l), clip, hasFocus ? focusedButton_ : -1, colors_.button,
                colors_.buttonFocused);
}

void Modal::answer(int index) {
  // The handler may close the dialog and with it destroy this object: call a copy and touch
  // nothing afterwards.
  const Done done = done_;
  // Copied before the call, since a reference into buttons_ would dangle once the handler destroys
  // the dialog. Index -1 must not reach the label lookup.
  const std::string label = index >= 0 ? buttons_.label(index) : std::string();
  if (done) done(index, label);
}

bool Modal::handleKey(const screen::Key& key, const SetFocus& setFocus) {
  (void)setFocus;
  const int count = buttons_.count();
  switch (key.code) {
    case screen::KeyCode::Left:
    case screen::KeyCode::Up:
    case screen::KeyCode::Backtab:
      if (count > 0) focusedButton_ = previousInCycle(focusedButton_, count);
      break;
    case screen::KeyCode::Right:
    case screen::KeyCode::Down:
    case screen::KeyCode::Tab:
      if (count > 0) focusedButton_ = nextInCycle(focusedButton_, count);
      break;
    case screen::KeyCode::Enter:
      // setFocusedButton() stores its index unchecked, so the range is tested here. Without
      // buttons Enter answers nothing, while Escape still does.
      if (focusedButton_ >= 0 && focusedButton_ < count) answer(focusedButton_);
      break;
    case screen::KeyCode::Escape:
      answer(-1);
      break;
    default:
      break;  // a dialog: nothing else gets through
  }
  return true;
}

bool Modal::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  const Layout l = layout();
  if (!l.frame.box.contains(event.pos)) return false;
  if (event.button != screen::MouseButton::Left) return true;  // inside the box, nothing else acts
  // A press on the frame line is no press on the bar that runs under it.
  const int button = buttons_.buttonAt(buttonRowOrigin(l), event.pos, l.frame.insideFrame());
  if (event.action == screen::MouseAction::Press) {
    if (setFocus) setFocus(this);
    // A press beside the bars yields -1 and must leave the remembered button alone.
    if (button >= 0) focusedButton_ = button;
  } else if (event.action == screen::MouseAction::Click && button >= 0) {
    focusedButton_ = button;
    // The dialog may be destroyed in here, so only the return may follow.
    answer(button);
  }
  return true;
}

}  // namespace tui

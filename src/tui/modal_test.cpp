/*
 * Checks the dialog's geometry, painted cells, keys, mouse and lifetime against one fixed
 * confirmation text with two buttons. Most tests build it through confirmDialog() for a given
 * screen size, then either draw into a CellGrid and compare rows and styles, or send events and
 * look at what the done handler recorded. Expected positions are absolute screen cells, so a
 * change to padding, button width or centring shifts many of them together.
 */
#include "tui/modal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screen/width.h"

namespace tui {
namespace {

const screen::Style base{screen::palette::white, screen::palette::blue, 0, {}};
const std::string question = "确定要停止并【永久删除】服务吗？";
// Built from `question`, which must stay defined above it: namespace-scope strings in one file are
// initialised in order of definition. The text has a warning, an empty line, the question and a
// name; the question takes 32 cells and breaks in two at the widths used here, which makes five
// lines.
const std::string confirmText = "危险操作！\n\n" + question + "\nnginx.service";

// The labels are 8 and 6 cells wide, so the bars are 12 and 10. The rect covers the whole screen,
// and the box is centred within it.
std::shared_ptr<Modal> confirmDialog(screen::Size screen) {
  auto modal = std::make_shared<Modal>();
  modal->setText(confirmText);
  modal->addButtons({"确定删除", "手滑了"});
  modal->setRect({0, 0, screen.width, screen.height});
  return modal;
}

// The buttons need 24 cells. 80 / 3 = 26 and 81 / 3 = 27 exceed that, 74 / 3 = 24 just meets it,
// and 60 / 3 = 20 and 10 / 3 = 3 fall back to it.
TEST(Modal, TextWidthIsAThirdOfTheScreenButAtLeastWhatTheButtonsNeed) {
  const auto modal = confirmDialog({80, 24});
  EXPECT_EQ(modal->textWidth(80), 26);
  EXPECT_EQ(modal->textWidth(81), 27);
  EXPECT_EQ(modal->textWidth(74), 24);
  EXPECT_EQ(modal->textWidth(60), 24);
  EXPECT_EQ(modal->textWidth(10), 24);
}

// Takes a string because the frame glyphs are several bytes long in UTF-8, which the fill
// constructor of std::string cannot repeat.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One row of the box: the frame, blanks, a text, blanks, the frame.
std::string framed(int left, const std::string& text, int right) {
  // `left` and `right` count cells and include the one-cell padding beside the text. Together with
  // the text's width they must fill the box's inside, 28 cells for a text width of 26.
  return "║" + std::string(left, ' ') + text + std::string(right, ' ') + "║";
}

std::string cellAt(const screen::CellGrid& grid, int x, int y) { return grid.at(x, y).text; }

TEST(Modal, ConfirmationOnAnEightyByTwentyFourScreen) {
  const auto modal = confirmDialog({80, 24});
  // Width 26 + 4 = 30 and height 5 + 6 = 11, so the corner is at (80 - 30) / 2 = 25 and (24 - 11)
  // / 2 = 6.
  EXPECT_EQ(modal->boxRect(), (screen::Rect{25, 6, 30, 11}));

  screen::CellGrid grid({80, 24});
  modal->draw(grid, modal.get());
  const std::vector<std::string> rows = {
      "╔" + repeat("═", 28) + "╗",                                // 6
      framed(28, "", 0),                                          // 7 padding
      framed(9, "危险操作！", 9),                                 // 8
      framed(28, "", 0),                                          // 9
      framed(1, "确定要停止并【永久删除】服", 1),                 // 10
      framed(11, "务吗？", 11),                                   // 11
      framed(7, "nginx.service", 8),                              // 12
      framed(28, "", 0),                                          // 13
      framed(4, "确定删除" + std::string(5, ' ') + "手滑了", 5),  // 14
      framed(28, "", 0),                                          // 15
      "╚" + repeat("═", 28) + "╝",                                // 16
  };
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const std::string row = grid.rowText(6 + i);
    // 25 blanks left of the box; the box's cells follow.
    EXPECT_EQ(row.substr(0, 25), std::string(25, ' ')) << "row " << 6 + i;
    // Offsets are bytes, not cells. The 25 blanks before the box are one byte each, so byte 25 is
    // column 25, and the expected string's own byte size covers the whole box row.
    EXPECT_EQ(row.substr(25, rows[i].size()), rows[i]) << "row " << 6 + i;
  }
  // Rows 5 and 17 lie just outside the box, which spans 6 to 16, and must stay untouched.
  EXPECT_EQ(grid.rowText(5), std::string(80, ' '));
  EXPECT_EQ(grid.rowText(17), std::string(80, ' '));

  const screen::Style text{screen::palette::white, screen::palette::blue, 0, {}};
  const screen::Style button{screen::palette::white, screen::palette::black, 0, {}};
  const screen::Style buttonFocused{screen::palette::black, screen::palette::white, 0, {}};
  EXPECT_EQ(grid.at(25, 6).style, text);  // the frame
  EXPECT_EQ(grid.at(35, 8).style, text);  // 危, the warning centred: (26 - 10) / 2 = 8
  EXPECT_EQ(cellAt(grid, 35, 8), "危");
  EXPECT_EQ(grid.at(26, 13).style, text);  // the background
  // The buttons, 12 + 1 + 10 cells, centred in the 26 cells: from column 28.
  EXPECT_EQ(grid.at(27, 14).style, text);
  // The first bar covers columns 28 to 39, column 40 is the gap, and the second covers 41 to 50.
  // Both ends are checked, so a bar one cell too wide or too narrow fails.
  EXPECT_EQ(grid.at(28, 14).style, buttonFocused);
  // A label starts two cells into its bar: 28 + 2 = 30 here, and 41 + 2 = 43 for the second.
  EXPECT_EQ(cellAt(grid, 30, 14), "确");
  EXPECT_EQ(grid.at(39, 14).style, buttonFocused);
  EXPECT_EQ(grid.at(40, 14).style, text);
  EXPECT_EQ(grid.at(41, 14).style, button);
  EXPECT_EQ(cellAt(grid, 43, 14), "手");
  EXPECT_EQ(grid.at(50, 14).style, button);
  EXPECT_EQ(grid.at(51, 14).style, text);
  EXPECT_EQ(modal->buttonRect(0), (screen::Rect{28, 14, 12, 1}));
  EXPECT_EQ(modal->buttonRect(1), (screen::Rect{41, 14, 10, 1}));
}

// A null focus stands for any other widget having it. Button 0 is still the remembered one, yet it
// must be painted in the plain button style.
TEST(Modal, WithoutTheFocusTheFrameIsSingleAndNoButtonLooksFocused) {
  const auto modal = confirmDialog({80, 24});
  screen::CellGrid grid({80, 24});
  modal->draw(grid, nullptr);
  EXPECT_EQ(cellAt(grid, 25, 6), "┌");
  EXPECT_EQ(grid.at(28, 14).style,
            (screen::Style{screen::palette::white, screen::palette::black, 0, {}}));
}

TEST(Modal, NarrowScreenUsesTheButtonsWidth) {
  const auto modal = confirmDialog({60, 20});
  // Width 24: the question breaks after 12 characters (24 cells), before 服 (see the line
  // breaking's cases).
  EXPECT_EQ(modal->boxRect(), (screen::Rect{16, 4, 28, 11}));
  // The buttons fill the text width but one cell: 12 + 1 + 10 = 23 from column 18.
  EXPECT_EQ(modal->buttonRect(0), (screen::Rect{18, 12, 12, 1}));
  EXPECT_EQ(modal->buttonRect(1), (screen::Rect{31, 12, 10, 1}));
}

TEST(Modal, LongNameMakesTheBoxTaller) {
  auto modal = confirmDialog({80, 24});
  // The new text is set after the rect, which works because the layout is computed on demand.
  modal->setText("危险操作！\n\n" + question + "\n" + std::string(60, 'x') + ".service");
  // The name takes 68 cells: three lines of 26, 26 and 16.
  EXPECT_EQ(modal->boxRect(), (screen::Rect{25, 5, 30, 13}));
  screen::CellGrid grid({80, 24});
  modal->draw(grid, modal.get());
  const std::string row11 = grid.rowText(11).substr(25);
  const std::string row13 = grid.rowText(13).substr(25);
  // Searching from byte 1 skips the left frame glyph and finds the right one; adding 3 keeps all
  // of its UTF-8 bytes. The cut drops the blanks beyond the box.
  EXPECT_EQ(row11.substr(0, row11.find("║", 1) + 3), framed(1, std::string(26, 'x'), 1));
  EXPECT_EQ(row13.substr(0, row13.find("║", 1) + 3),
            framed(6, std::string(8, 'x') + ".service", 6));
}

TEST(Modal, ScreenSmallerThanTheBoxCutsItOnBothSides) {
  const auto modal = confirmDialog({20, 6});
  // Text width 24: box 28 × 11 at ((20 − 28) / 2, (6 − 11) / 2) = (−4, −2).
  EXPECT_EQ(modal->boxRect(), (screen::Rect{-4, -2, 28, 11}));
  screen::CellGrid grid({20, 6});
  modal->draw(grid, modal.get());
  EXPECT_EQ(grid.at(0, 0).style.bg, screen::palette::blue);
  const std::string cut = "定要停止并";  // 确 lies at columns −2 and −1
  // The text begins at column -4 + 2 = -2 and row -2 + 2 = 0, so row 2 shows the third line, the
  // question, without its first character.
  EXPECT_EQ(grid.rowText(2).substr(0, cut.size()), cut);
}

struct Answer {
  int calls = 0;
  // Starts at -2 because -1 is a real answer, the one Escape gives.
  int index = -2;
  std::string label;
};

/// Makes the dialog record every answer it gives into `answer`.
void recordAnswers(Modal& modal, Answer& answer) {
  modal.setDoneFunc([&answer](int index, const std::string& label) {
    ++answer.calls;
    answer.index = index;
    answer.label = label;
  });
}

struct KeyCase {
  int start;
  screen::Key key;
  int focusAfter;
  int answeredIndex;  // -2: no answer
  std::string answeredLabel;
};

// With two buttons, a step in either direction lands on the other one, so starting at both ends
// covers the wrap as well as the plain step.
TEST(Modal, Keys) {
  const KeyCase cases[] = {
      {0, screen::Key::special(screen::KeyCode::Left), 1, -2, ""},
      {0, screen::Key::special(screen::KeyCode::Up), 1, -2, ""},
      {0, screen::Key::special(screen::KeyCode::Backtab), 1, -2, ""},
      {1, screen::Key::special(screen::KeyCode::Left), 0, -2, ""},
      {0, screen::Key::special(screen::KeyCode::Right), 1, -2, ""},
      {1, screen::Key::special(screen::KeyCode::Right), 0, -2, ""},
      {1, screen::Key::special(screen::KeyCode::Down), 0, -2, ""},
      {1, screen::Key::special(screen::KeyCode::Tab), 0, -2, ""},
      {0, screen::Key::special(screen::KeyCode::Enter), 0, 0, "确定删除"},
      {1, screen::Key::special(screen::KeyCode::Enter), 1, 1, "手滑了"},
      {1, screen::Key::special(screen::KeyCode::Escape), 1, -1, ""},
      {0, screen::Key::character('y'), 0, -2, ""},
      {0, screen::Key::special(screen::KeyCode::Home), 0, -2, ""},
      {0, screen::Key::ctrl('d'), 0, -2, ""},
  };
  for (const KeyCase& c : cases) {
    // A new dialog per case keeps focus and recorded answers from leaking into the next one.
    auto modal = confirmDialog({80, 24});
    Answer answer;
    recordAnswers(*modal, answer);
    modal->setFocusedButton(c.start);
    const std::string what = "start " + std::to_string(c.start) + " key " +
                             std::to_string(static_cast<int>(c.key.code)) + "/" +
                             std::to_string(static_cast<uint32_t>(c.key.ch));
    EXPECT_TRUE(modal->handleKey(c.key, [](Widget*) {})) << what << ": keys are swallowed";
    EXPECT_EQ(modal->focusedButton(), c.focusAfter) << what;
    EXPECT_EQ(answer.calls, c.answeredIndex == -2 ? 0 : 1) << what;
    if (c.answeredIndex != -2) {
      EXPECT_EQ(answer.index, c.answeredIndex) << what;
      EXPECT_EQ(answer.label, c.answeredLabel) << what;
    }
  }
}

screen::MouseEvent mouse(screen::MouseAction action, int x, int y,
                         screen::MouseButton button = screen::MouseButton::Left) {
  return {action, button, {x, y}, 0};
}

// The steps share one dialog and one recorder, so their order matters: the focused button and the
// call count carry over from step to step.
TEST(Modal, Mouse) {
  auto modal = confirmDialog({80, 24});
  Answer answer;
  recordAnswers(*modal, answer);
  Widget* focus = nullptr;
  const SetFocus setFocus = [&](Widget* w) { focus = w; };

  // A press on the second button focuses it and the dialog; it does not answer.
  EXPECT_TRUE(modal->handleMouse(mouse(screen::MouseAction::Press, 45, 14), setFocus));
  EXPECT_EQ(focus, modal.get());
  EXPECT_EQ(modal->focusedButton(), 1);
  EXPECT_EQ(answer.calls, 0);

  // A press elsewhere in the box gives the focus back to the dialog, on the same button.
  focus = nullptr;
  EXPECT_TRUE(modal->handleMouse(mouse(screen::MouseAction::Press, 30, 9), setFocus));
  EXPECT_EQ(focus, modal.get());
  EXPECT_EQ(modal->focusedButton(), 1);
  EXPECT_TRUE(modal->handleMouse(mouse(screen::MouseAction::Press, 40, 14), setFocus));  // between
  EXPECT_EQ(modal->focusedButton(), 1);

  // A click on the first button answers with it.
  EXPECT_TRUE(modal->handleMouse(mouse(screen::MouseAction::Click, 28, 14), setFocus));
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.index, 0);
  EXPECT_EQ(answer.label, "确定删除");

  // Double clicks, other buttons and presses outside the box do nothing.
  EXPECT_TRUE(modal->handleMouse(mouse(screen::MouseAction::DoubleClick, 28, 14), setFocus));
  // The point is on the second button, yet a right click is only swallowed: true, with no further
  // answer.
  EXPECT_TRUE(modal->handleMouse(
      mouse(screen::MouseAction::Click, 45, 14, screen::MouseButton::Right), setFocus));
  EXPECT_EQ(answer.calls, 1);
  focus = nullptr;
  // Column 24 is one cell left of the box, so the event is refused and the focus callback is not
  // run.
  EXPECT_FALSE(modal->handleMouse(mouse(screen::MouseAction::Press, 24, 14), setFocus));
  EXPECT_EQ(focus, nullptr);

  EXPECT_TRUE(modal->hitTest({25, 6}));
  // The box covers columns 25 to 54 and rows 6 to 16; its right and bottom edges, 55 and 17, are
  // already outside.
  EXPECT_TRUE(modal->hitTest({54, 16}));
  EXPECT_FALSE(modal->hitTest({55, 16}));
  EXPECT_FALSE(modal->hitTest({25, 17}));
  EXPECT_FALSE(modal->hitTest({0, 0}));
}

// The test holds the sole owner, so the reset inside the handler destroys the dialog while its
// handleKey() is still running.
TEST(Modal, AnswerMayDestroyTheDialog) {
  auto modal = confirmDialog({80, 24});
  int answers = 0;
  modal->setDoneFunc([&](int, const std::string& label) {
    modal.reset();  // as closing the overlay does
    // Both the label and the captures are read after the destruction. That works only because
    // answer() calls a copy of the handler and passes a label of its own.
    answers += label == "确定删除" ? 1 : 0;
  });
  Modal* raw = modal.get();
  raw->handleKey(screen::Key::special(screen::KeyCode::Enter), [](Widget*) {});
  EXPECT_EQ(modal, nullptr);
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace tui

/*
 * Drives a form of four fields and two buttons through keys, pastes and mouse events, and checks
 * its geometry, its drawn cells, its focus and what it reports to its callbacks. A helper builds
 * the same form for nearly all tests, and its callbacks write into a record that the test owns.
 * Most tests call the form directly; the paste test goes through an application with a fake
 * terminal, because it also checks that input capture is bypassed.
 */
#include "tui/form.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fake_terminal.h"
#include "screen/width.h"
#include "tui/application.h"

namespace tui {
namespace {

// These styles repeat the form's default colours, so changing a default there means changing it
// here too.
const screen::Style labelStyle{screen::palette::yellow, screen::palette::black, 0, {}};
const screen::Style fieldStyle{screen::palette::white, screen::palette::blue, 0, {}};
const screen::Style focusedFieldStyle{
    screen::palette::white, screen::palette::blue, screen::attr::highlight, {}};
const screen::Style buttonStyle{screen::palette::white, screen::palette::blue, 0, {}};
const screen::Style buttonFocusedStyle{screen::palette::blue, screen::palette::white, 0, {}};
const screen::Style boxStyle{screen::palette::white, screen::palette::black, 0, {}};

// What the form reported: every text of every field, and the button presses.
struct Record {
  // One list per field, in the order of the calls. The first entry is the initial text, since
  // adding a field reports it at once.
  std::array<std::vector<std::string>, 4> texts;
  int submits = 0;
  int cancels = 0;
};

// Four fields (20, 20, 40 and 20 cells wide) and two buttons, on a screen of `screen`.
std::shared_ptr<Form> serviceForm(screen::Size screen, Record& record) {
  // The callbacks keep a reference to the record, so it has to outlive the form. The tests declare
  // it first, which makes it the last to be destroyed.
  auto form = std::make_shared<Form>();
  form->setTitle(" 新建服务 ");
  form->setTitleAlign(Align::Left);
  const std::array<std::string, 4> labels = {"服务名称", "描述", "执行命令 (绝对路径)", "运行用户"};
  const std::array<std::string, 4> initial = {"", "Tolvane Service", "", "root"};
  const std::array<int, 4> widths = {20, 20, 40, 20};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The index is captured by value because the loop variable changes and then ends, while the
    // callback lives on in the form.
    form->addInputField(labels[i], initial[i], widths[i],
                        [&record, i](const std::string& text) { record.texts[i].push_back(text); });
  }
  form->addButton("提交创建", [&record] { ++record.submits; });
  form->addButton("取消返回", [&record] { ++record.cancels; });
  form->setRect({0, 0, screen.width, screen.height});
  return form;
}

using testing_support::FakeTerminal;

const SetFocus ignoreFocus = [](Widget*) {};

void type(Form& form, const std::u32string& text) {
  // Sends the characters one by one as key presses, so they land in whichever field is focused and
  // are reported singly.
  for (char32_t c : text) form.handleKey(screen::Key::character(c), ignoreFocus);
}

TEST(Form, GeometryOnAnEightyByTwentyFourScreen) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  EXPECT_EQ(form->boxRect(), (screen::Rect{10, 4, 60, 15}));
  // The widest label, the third, takes 8 + 1 + 1 + 8 + 1 = 19 cells, so the label column is 20
  // wide. The content starts at 12, two cells inside the box, and the fields at 12 + 20 = 32.
  EXPECT_EQ(form->fieldRect(0), (screen::Rect{32, 6, 20, 1}));
  EXPECT_EQ(form->fieldRect(1), (screen::Rect{32, 8, 20, 1}));
  // 22 + 40 would pass the frame at column 59 of the box: the field ends at column 58.
  EXPECT_EQ(form->fieldRect(2), (screen::Rect{32, 10, 37, 1}));
  EXPECT_EQ(form->fieldRect(3), (screen::Rect{32, 12, 20, 1}));
  // The buttons follow four fields on every other row, 6 + 2 * 4 = 14. The first bar is 8 + 4 = 12
  // wide, so the second starts at 12 + 12 + 1 = 25.
  EXPECT_EQ(form->buttonRect(0), (screen::Rect{12, 14, 12, 1}));
  EXPECT_EQ(form->buttonRect(1), (screen::Rect{25, 14, 12, 1}));

  screen::CellGrid grid({80, 24});
  form->draw(grid, form.get());
  const auto row = [&](int y) { return grid.rowText(y); };
  EXPECT_EQ(row(3), std::string(80, ' '));
  EXPECT_EQ(row(4).substr(0, 10), std::string(10, ' '));
  // Searching backwards from position 0 tests for a prefix. Cutting 10 bytes equals cutting 10
  // cells here because the cells left of the box are plain spaces.
  EXPECT_EQ(row(4).substr(10).rfind("╔ 新建服务 ═", 0), 0u) << row(4);
  // The label of 8 cells is filled up to 20, the empty field takes 20, and 17 cells remain up to
  // the frame at column 69.
  EXPECT_EQ(row(6).substr(10).rfind("║ 服务名称" + std::string(12, ' ') + std::string(20, ' ') +
                                        std::string(17, ' ') + "║",
                                    0),
            0u)
      << row(6);
  EXPECT_EQ(row(8).substr(10).rfind("║ 描述" + std::string(16, ' ') + "Tolvane Service", 0), 0u)
      << row(8);
  EXPECT_EQ(row(10).substr(10).rfind("║ 执行命令 (绝对路径) ", 0), 0u) << row(10);
  EXPECT_EQ(row(12).substr(10).rfind("║ 运行用户" + std::string(12, ' ') + "root", 0), 0u)
      << row(12);
  // One cell of padding and two of the bar precede the first label. The five spaces between the
  // labels are two of each bar and the gap.
  EXPECT_EQ(row(14).substr(10).rfind("║   提交创建     取消返回   ", 0), 0u) << row(14);
  EXPECT_EQ(row(18).substr(10).rfind("╚═", 0), 0u) << row(18);
  EXPECT_EQ(row(19), std::string(80, ' '));

  EXPECT_EQ(grid.at(12, 6).style, labelStyle);
  // The last cell of the label column is not part of the label and keeps the colour of the box.
  EXPECT_EQ(grid.at(31, 6).style, boxStyle);
  // The first field has the focus.
  EXPECT_EQ(grid.at(32, 6).style, focusedFieldStyle);
  EXPECT_EQ(grid.at(51, 6).style, focusedFieldStyle);
  EXPECT_EQ(grid.at(32, 8).style, fieldStyle);
  EXPECT_EQ(grid.at(52, 6).style, boxStyle);
  // Column 68 is the last visible cell of the cut field, right beside the frame.
  EXPECT_EQ(grid.at(68, 10).style, fieldStyle);
  EXPECT_EQ(grid.at(69, 10).text, "║");
  EXPECT_EQ(grid.at(69, 10).style, boxStyle);
  EXPECT_EQ(grid.at(11, 14).style, boxStyle);
  EXPECT_EQ(grid.at(12, 14).style, buttonStyle);
  EXPECT_EQ(grid.at(14, 14).text, "提");
  EXPECT_EQ(grid.at(23, 14).style, buttonStyle);
  EXPECT_EQ(grid.at(24, 14).style, boxStyle);
  EXPECT_EQ(grid.at(25, 14).style, buttonStyle);
  EXPECT_EQ(grid.at(27, 14).text, "取");
  EXPECT_EQ(grid.at(36, 14).style, buttonStyle);
  // The first field is empty, so the cursor stands on its first cell.
  EXPECT_EQ(grid.cursor(), (screen::Point{32, 6}));
}

TEST(Form, FocusShowsInTheFrameTheButtonsAndTheCursor) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  screen::CellGrid grid({80, 24});
  form->setFocusedElement(1);
  form->draw(grid, form.get());
  EXPECT_EQ(grid.cursor(), (screen::Point{32 + 15, 8}));  // behind "Tolvane Service"

  // Index 4 is the first button. The grid still holds the cursor from the drawing above, so this
  // also shows that the form removes it.
  form->setFocusedElement(4);
  form->draw(grid, form.get());
  EXPECT_EQ(grid.cursor(), std::nullopt);
  EXPECT_EQ(grid.at(12, 14).style, buttonFocusedStyle);
  EXPECT_EQ(grid.at(25, 14).style, buttonStyle);

  // Without the focus: single frame, no focused button, the cursor left alone.
  grid.setCursor(screen::Point{1, 1});
  // A null focus matches no widget, so the form must draw itself as unfocused although its own
  // index still names a button.
  form->draw(grid, nullptr);
  EXPECT_EQ(grid.at(10, 4).text, "┌");
  EXPECT_EQ(grid.at(12, 14).style, buttonStyle);
  EXPECT_EQ(grid.cursor(), (screen::Point{1, 1}));
}

TEST(Form, ScreenSmallerThanTheBoxCutsItOnBothSides) {
  Record record;
  const auto form = serviceForm({40, 10}, record);
  // ((40 − 60) / 2, (10 − 15) / 2) rounded toward zero.
  EXPECT_EQ(form->boxRect(), (screen::Rect{-10, -2, 60, 15}));
  screen::CellGrid grid({40, 10});
  // The content starts at (-8, 0). The first label takes 8 cells from there and ends at column -1,
  // so row 0 shows nothing before the field at column 12.
  form->draw(grid, form.get());
  // No frame line is on the screen; the labels begin 8 cells left of it.
  EXPECT_EQ(grid.rowText(0), std::string(12, ' ') + std::string(20, ' ') + std::string(8, ' '));
  EXPECT_EQ(grid.at(12, 0).style, focusedFieldStyle);
  EXPECT_EQ(grid.at(11, 0).style, boxStyle);
  // The third label also starts at -8, which hides its first four characters and puts the space
  // before the bracket at column 0.
  EXPECT_EQ(grid.rowText(4).rfind(" (绝对路径) ", 0), 0u) << grid.rowText(4);
  EXPECT_EQ(grid.at(39, 4).style, fieldStyle);  // the third field runs off the screen
  EXPECT_EQ(grid.at(0, 8).style, buttonStyle);  // the first button from column −8
  // The first label starts at -8 + 2 = -6 and its fourth character three wide characters later, at
  // column 0. The bar ends at 3, the gap is 4, and the second bar starts at 5 with its label at 7.
  EXPECT_EQ(grid.at(0, 8).text, "建");
  EXPECT_EQ(grid.at(4, 8).style, boxStyle);
  EXPECT_EQ(grid.at(7, 8).text, "取");
  EXPECT_EQ(grid.cursor(), (screen::Point{12, 0}));
  // Both corners of the screen lie within the box, which is larger than the screen.
  EXPECT_TRUE(form->hitTest({0, 0}));
  EXPECT_TRUE(form->hitTest({39, 9}));
}

struct FocusCase {
  std::string name;
  std::vector<screen::Key> keys;
  // The element focused after the last key, with fields as 0 to 3 and buttons as 4 and 5.
  int focus;
  int submits;
  int cancels;
};

std::vector<screen::Key> repeat(screen::Key k, int n) { return std::vector<screen::Key>(n, k); }
// Joins groups of keys, so that a case can read as a way to an element followed by the keys under
// test.
std::vector<screen::Key> concat(std::vector<std::vector<screen::Key>> parts) {
  std::vector<screen::Key> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const screen::Key tab = screen::Key::special(screen::KeyCode::Tab);
const screen::Key enter = screen::Key::special(screen::KeyCode::Enter);
const screen::Key backtab = screen::Key::special(screen::KeyCode::Backtab);
const screen::Key escape = screen::Key::special(screen::KeyCode::Escape);

TEST(Form, FocusOrder) {
  // With six elements, Tab wraps from 5 to 0. Five Enters move through the four fields to the
  // first button, and the fifth presses it and leaves the focus there, hence index 4 with one
  // submit.
  const std::vector<FocusCase> cases = {
      {"Tab to the next field", {tab}, 1, 0, 0},
      {"Tab through the fields to the first button", repeat(tab, 4), 4, 0, 0},
      {"Tab to the last button", repeat(tab, 5), 5, 0, 0},
      {"Tab from the last button to the first field", repeat(tab, 6), 0, 0, 0},
      {"Enter in a field moves on", repeat(enter, 3), 3, 0, 0},
      {"Enter on a button presses it", repeat(enter, 5), 4, 1, 0},
      {"Enter on the second button", concat({repeat(tab, 5), {enter}}), 5, 0, 1},
      {"Tab on a button moves on without pressing", concat({repeat(enter, 4), {tab}}), 5, 0, 0},
      {"Backtab from the first field to the last button", {backtab}, 5, 0, 0},
      {"Backtab from the first button to the last field", concat({repeat(tab, 4), {backtab}}), 3, 0,
       0},
      {"Escape goes back to the first field", concat({repeat(tab, 3), {escape}}), 0, 0, 0},
      {"Escape from a button", concat({repeat(tab, 5), {escape}}), 0, 0, 0},
      {"arrows on a button do nothing",
       concat({repeat(tab, 4),
               {screen::Key::special(screen::KeyCode::Left),
                screen::Key::special(screen::KeyCode::Right),
                screen::Key::special(screen::KeyCode::Up),
                screen::Key::special(screen::KeyCode::Down)}}),
       4, 0, 0},
      {"arrows in a field stay in it",
       concat(
           {{tab},
            {screen::Key::special(screen::KeyCode::Down), screen::Key::special(screen::KeyCode::Up),
             screen::Key::special(screen::KeyCode::Left),
             screen::Key::special(screen::KeyCode::Right)}}),
       1, 0, 0},
  };
  for (const FocusCase& c : cases) {
    Record record;
    // A fresh form and record for each case keep the press counts from adding up.
    const auto form = serviceForm({80, 24}, record);
    for (const screen::Key& k : c.keys) form->handleKey(k, ignoreFocus);
    EXPECT_EQ(form->focusedElement(), c.focus) << c.name;
    EXPECT_EQ(record.submits, c.submits) << c.name;
    EXPECT_EQ(record.cancels, c.cancels) << c.name;
  }
}

TEST(Form, InitialTextsCountAsEnteredAndEveryEditIsReported) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  EXPECT_EQ(record.texts[0], (std::vector<std::string>{""}));
  EXPECT_EQ(record.texts[1], (std::vector<std::string>{"Tolvane Service"}));
  EXPECT_EQ(record.texts[3], (std::vector<std::string>{"root"}));

  type(*form, U"web");
  form->handleKey(screen::Key::special(screen::KeyCode::Backspace), ignoreFocus);
  // Moving the focus is no edit, so neither list gains an entry from it.
  form->handleKey(tab, ignoreFocus);
  form->handleKey(screen::Key::ctrl('u'), ignoreFocus);
  form->handleKey(screen::Key::ctrl('z'), ignoreFocus);
  // The initial empty text comes first, then one entry per typed character and one for the
  // deletion.
  EXPECT_EQ(record.texts[0], (std::vector<std::string>{"", "w", "we", "web", "we"}));
  // Undo is reported like an edit, so whoever keeps the value sees the restored text.
  EXPECT_EQ(record.texts[1], (std::vector<std::string>{"Tolvane Service", "", "Tolvane Service"}));
  EXPECT_EQ(form->field(0).text(), "we");
  EXPECT_EQ(form->field(1).text(), "Tolvane Service");
}

TEST(Form, EscapeKeepsWhatWasTyped) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  type(*form, U"web");
  form->handleKey(tab, ignoreFocus);
  form->handleKey(tab, ignoreFocus);
  type(*form, U"/opt/web/run");
  // Escape moves the focus and does not reset anything.
  form->handleKey(escape, ignoreFocus);
  EXPECT_EQ(form->focusedElement(), 0);
  EXPECT_EQ(form->field(0).text(), "web");
  EXPECT_EQ(form->field(2).text(), "/opt/web/run");
}

TEST(Form, LeavingAFieldEndsItsRunOfTyping) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  type(*form, U"ab");
  // Going away and back splits the typing into two runs, "ab" and "c". The first undo therefore
  // takes back the "c" alone and the second takes "ab" in one step.
  form->handleKey(tab, ignoreFocus);
  form->handleKey(backtab, ignoreFocus);
  type(*form, U"c");
  form->handleKey(screen::Key::ctrl('z'), ignoreFocus);
  EXPECT_EQ(form->field(0).text(), "ab");
  form->handleKey(screen::Key::ctrl('z'), ignoreFocus);
  EXPECT_EQ(form->field(0).text(), "");
}

TEST(Form, PasteStaysInTheFocusedFieldAsOneLine) {
  struct Case {
    int focused;
    std::string pasted;
    std::array<std::string, 4> texts;
  };
  const std::vector<Case> table = {
      // Typed, these line breaks would be Enter and Tab: on to the buttons, and 提交创建 pressed.
      {2,
       "/usr/bin/backup\n--all\r\n\t--quiet\n\n",
       {"", "Tolvane Service", "/usr/bin/backup --all --quiet ", "root"}},
      // With a button focused, a paste does nothing.
      {4, "x\n\n", {"", "Tolvane Service", "", "root"}},
  };
  for (const Case& c : table) {
    Record record;
    const auto form = serviceForm({80, 24}, record);
    FakeTerminal terminal({80, 24});
    Application app(terminal);
    app.setRoot(form);
    app.setFocus(form.get());
    int captured = 0;
    // The capture would claim whatever key it sees. A count of 0 at the end proves that the paste
    // was not turned into key presses.
    app.setInputCapture([&captured](const screen::Key&) { return ++captured > 0; });
    form->setFocusedElement(c.focused);

    app.handleEvent(screen::Paste{c.pasted});
    EXPECT_EQ(app.focus(), form.get());
    EXPECT_EQ(form->focusedElement(), c.focused);
    for (int i = 0; i < form->fieldCount(); ++i) {
      EXPECT_EQ(form->field(i).text(), c.texts[i]) << "field " << i;
      // back() is valid even for untouched fields, because their initial text was reported. For
      // these it shows that the last reported value still matches the field.
      EXPECT_EQ(record.texts[i].back(), c.texts[i]) << "field " << i;
    }
    EXPECT_EQ(record.submits + record.cancels, 0);
    EXPECT_EQ(captured, 0);
  }
}

// The left button is the default because the form reacts to no other; a test for the others names
// the button.
screen::MouseEvent mouse(screen::MouseAction action, int x, int y,
                         screen::MouseButton button = screen::MouseButton::Left) {
  return {action, button, {x, y}, 0};
}

TEST(Form, MouseFocusesFieldsAndPlacesTheCursor) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  type(*form, U"abc");
  Widget* focus = nullptr;
  // Stores the widget that asks for the focus, so that a test can see both whether and for whom it
  // was requested.
  const SetFocus setFocus = [&](Widget* w) { focus = w; };

  struct Case {
    std::string name;
    screen::Point at;
    int element;
    std::size_t cursor;
  };
  // Cursor values are byte offsets into the text. Field 0 holds "abc" from column 32, so column 33
  // means offset 1, while cells behind the text and cells of the label give its end, 3. The label
  // strip reaches to column 31, right up to the field.
  const Case cases[] = {
      {"on a character", {33, 6}, 0, 1},
      {"behind the text", {45, 6}, 0, 3},
      {"on the field's last cell", {51, 6}, 0, 3},
      {"on the label", {12, 6}, 0, 3},
      {"on the label column's last cell", {31, 6}, 0, 3},
      {"on another field", {32, 8}, 1, 0},
      {"on another label", {14, 12}, 3, 4},
      {"on the visible end of the cut field", {68, 10}, 2, 0},
  };
  for (const Case& c : cases) {
    form->setFocusedElement(0);
    // Puts the cursor at 0 first, so that an expected 3 can come only from the press and not from
    // the typing before the loop.
    if (c.element == 0) form->handleKey(screen::Key::special(screen::KeyCode::Home), ignoreFocus);
    focus = nullptr;
    EXPECT_TRUE(form->handleMouse(mouse(screen::MouseAction::Press, c.at.x, c.at.y), setFocus))
        << c.name;
    EXPECT_EQ(focus, form.get()) << c.name;
    EXPECT_EQ(form->focusedElement(), c.element) << c.name;
    EXPECT_EQ(form->field(c.element).cursor(), c.cursor) << c.name;
  }
}

TEST(Form, MouseOnButtonsAndElsewhereInTheBox) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  Widget* focus = nullptr;
  const SetFocus setFocus = [&](Widget* w) { focus = w; };

  // A press on a button only focuses it; a click presses it.
  EXPECT_TRUE(form->handleMouse(mouse(screen::MouseAction::Press, 26, 14), setFocus));
  EXPECT_EQ(focus, form.get());
  EXPECT_EQ(form->focusedElement(), 5);
  EXPECT_EQ(record.cancels, 0);
  EXPECT_TRUE(form->handleMouse(mouse(screen::MouseAction::Click, 26, 14), setFocus));
  EXPECT_EQ(record.cancels, 1);
  // A click focuses its button by itself, without a press on it before.
  EXPECT_TRUE(form->handleMouse(mouse(screen::MouseAction::Click, 12, 14), setFocus));
  EXPECT_EQ(record.submits, 1);
  EXPECT_EQ(form->focusedElement(), 4);
  // Double clicks and other mouse buttons do not press.
  EXPECT_TRUE(form->handleMouse(mouse(screen::MouseAction::DoubleClick, 12, 14), setFocus));
  EXPECT_TRUE(form->handleMouse(
      mouse(screen::MouseAction::Click, 12, 14, screen::MouseButton::Right), setFocus));
  EXPECT_EQ(record.submits, 1);

  // Elsewhere in the box (padding, frame, the gap between buttons, an empty row): the form
  // takes the focus back with the element it had.
  for (const screen::Point p : {screen::Point{11, 5}, screen::Point{10, 4}, screen::Point{24, 14},
                                screen::Point{40, 7}, screen::Point{69, 18}}) {
    focus = nullptr;
    EXPECT_TRUE(form->handleMouse(mouse(screen::MouseAction::Press, p.x, p.y), setFocus))
        << p.x << "," << p.y;
    EXPECT_EQ(focus, form.get()) << p.x << "," << p.y;
    // Element 4 was focused by the click above and must survive these presses.
    EXPECT_EQ(form->focusedElement(), 4) << p.x << "," << p.y;
  }

  // Outside the box the form takes nothing.
  focus = nullptr;
  // The box covers columns 10–69 and rows 4–18. Columns 9 and 70 are its nearest neighbours on
  // either side, and the null focus below shows that the form did not ask for it.
  EXPECT_FALSE(form->handleMouse(mouse(screen::MouseAction::Press, 9, 10), setFocus));
  EXPECT_FALSE(form->handleMouse(mouse(screen::MouseAction::Click, 70, 14), setFocus));
  EXPECT_EQ(focus, nullptr);
  EXPECT_FALSE(form->hitTest({9, 4}));
  EXPECT_FALSE(form->hitTest({10, 19}));
  EXPECT_TRUE(form->hitTest({69, 18}));
}

TEST(Form, CutFieldScrollsWithinItsVisiblePart) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  form->setFocusedElement(2);
  // Three characters more than the visible part holds.
  type(*form, std::u32string(40, U'a'));
  screen::CellGrid grid({80, 24});
  form->draw(grid, form.get());
  // 37 visible cells: 36 characters and the cursor in the last one, the frame intact.
  const std::string row = grid.rowText(10);
  // The comparison is made from the end of the row, because the label in front contains multi-byte
  // characters. The tail is the end of the label column, 36 characters, the cursor's cell, the
  // frame line and the 10 cells right of the box.
  const std::string tail = ") " + std::string(36, 'a') + " ║" + std::string(10, ' ');
  // Stops the test here if the row is too short, since the subtraction below would wrap around.
  ASSERT_GE(row.size(), tail.size());
  EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
  EXPECT_EQ(grid.cursor(), (screen::Point{68, 10}));
}

TEST(Form, ChineseTextShiftsByCellsAndTheMouseFollowsTheShift) {
  Record record;
  const auto form = serviceForm({80, 24}, record);
  // 12 characters, 24 cells, in a field of 20: shifted by 24 − 19 = 5 cells.
  type(*form, U"中文服务名称测试中文服务");
  screen::CellGrid grid({80, 24});
  form->draw(grid, form.get());
  // The cell at column 32 shows text column 0 + 5 = 5. Half of a wide character cannot be drawn,
  // so the cell stays blank but keeps the style of the field.
  EXPECT_EQ(grid.at(32, 6).text, " ");  // the right half of 服 (columns 4 and 5)
  EXPECT_EQ(grid.at(32, 6).style, focusedFieldStyle);
  // From here on a text column c is found at 32 + c - 5: column 6 at 33, column 20 at 47 and
  // column 22 at 49. The cursor at text column 24 takes the last cell, 51.
  EXPECT_EQ(grid.at(33, 6).text, "务");
  EXPECT_EQ(grid.at(47, 6).text, "服");
  EXPECT_EQ(grid.at(49, 6).text, "务");
  EXPECT_EQ(grid.at(51, 6).text, " ");
  EXPECT_EQ(grid.cursor(), (screen::Point{51, 6}));

  // A press on the blank cell: the cursor goes before the character cut there, and with it
  // the text shifts back.
  form->handleMouse(mouse(screen::MouseAction::Press, 32, 6), ignoreFocus);
  // Two characters of three bytes each stand before it.
  EXPECT_EQ(form->field(0).cursor(), 6u);  // before 服
  form->draw(grid, form.get());
  EXPECT_EQ(grid.at(32, 6).text, "中");
  // Text column 4 without a shift, hence 32 + 4.
  EXPECT_EQ(grid.cursor(), (screen::Point{36, 6}));
  form->handleMouse(mouse(screen::MouseAction::Press, 35, 6), ignoreFocus);
  EXPECT_EQ(form->field(0).cursor(), 3u);  // on the right half of 文: before it
}

TEST(Form, ButtonActionMayDestroyTheForm) {
  auto form = std::make_shared<Form>();
  int presses = 0;
  // A field may go without a change callback; the form then has nothing to call.
  form->addInputField("a", "", 5, nullptr);
  form->addButton("close", [&] {
    form.reset();  // as closing the overlay does
    // Runs after the form is gone and still reads what the lambda captured. This works because the
    // form calls a copy of the action and not the one it stores.
    ++presses;
  });
  form->setRect({0, 0, 80, 24});
  // The calls go through a plain pointer because the shared one is reset during the second. After
  // that the pointer dangles and must not be used.
  Form* raw = form.get();
  raw->handleKey(tab, ignoreFocus);
  raw->handleKey(enter, ignoreFocus);
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace tui

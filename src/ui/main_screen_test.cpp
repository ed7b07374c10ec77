// The main screen: layout and look, the global keys, overlays seen from the main screen, and the
// mouse. The details queries are in main_screen_details_test.cpp, the text from outside as shown
// in main_screen_shown_text_test.cpp.

#include <cstdlib>

#include "ui_test_fixture.h"

namespace ui_testing {
namespace {

using screen::Color;
using screen::Rect;
namespace palette = screen::palette;

// One terminal size and the rectangles expected for it, each given as x, y, width and height in
// cells, with the origin at the top left.
struct LayoutCase {
  screen::Size size;
  Rect list, infoField, btnAdd, btnDel, btnQuit;
};

// The button bar's row on the 80x24 main screen.
constexpr int kButtonRow = 23;

// Turns a rectangle into text such as "{26,23,27,1}", so that a failed comparison prints both sets
// of coordinates.
std::string describe(const Rect& r) {
  return "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
         "," + std::to_string(r.height) + "}";
}

// The expected numbers follow from rounding down where a part starts. At width 83 the pane starts
// at 83/2 = 41 and takes the remaining 42 columns. The buttons start at 0, 83/3 = 27 and 166/3 =
// 55, which gives widths 27, 28 and 28. No column is left over or used twice, and the last row
// belongs to the buttons.
TEST_F(UiTest, MainScreenSplitsIntoListDetailsAndButtonBar) {
  const LayoutCase cases[] = {
      {.size = {80, 24},
       .list = {0, 0, 40, 23},
       .infoField = {40, 0, 40, 23},
       .btnAdd = {0, 23, 26, 1},
       .btnDel = {26, 23, 27, 1},
       .btnQuit = {53, 23, 27, 1}},
      {.size = {83, 25},
       .list = {0, 0, 41, 24},
       .infoField = {41, 0, 42, 24},
       .btnAdd = {0, 24, 27, 1},
       .btnDel = {27, 24, 28, 1},
       .btnQuit = {55, 24, 28, 1}},
      {.size = {31, 7},
       .list = {0, 0, 15, 6},
       .infoField = {15, 0, 16, 6},
       .btnAdd = {0, 6, 10, 1},
       .btnDel = {10, 6, 10, 1},
       .btnQuit = {20, 6, 11, 1}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    start({"a.service"}, c.size);
    EXPECT_EQ(describe(widgets().list->rect()), describe(c.list));
    EXPECT_EQ(describe(widgets().infoField->rect()), describe(c.infoField));
    EXPECT_EQ(describe(widgets().btnAdd->rect()), describe(c.btnAdd));
    EXPECT_EQ(describe(widgets().btnDel->rect()), describe(c.btnDel));
    EXPECT_EQ(describe(widgets().btnQuit->rect()), describe(c.btnQuit));
    EXPECT_EQ(frame().size(), c.size);
  }
}

TEST_F(UiTest, MainScreenAt80x24ShowsFramesTitlesAndButtons) {
  start({"a.service", "b.service"});
  const screen::CellGrid& f = frame();
  // Compared as a whole below, so a frame cell with a stray attribute or link fails as well as one
  // with a wrong colour.
  const screen::Style frameStyle{palette::white, palette::black, 0, {}};

  // The list has the focus: double lines; the details pane: single lines.
  struct Corner {
    int x, y;
    const char* text;
  };
  for (const Corner& c :
       {Corner{0, 0, "╔"}, Corner{39, 0, "╗"}, Corner{0, 22, "╚"}, Corner{39, 22, "╝"},
        Corner{0, 5, "║"}, Corner{40, 0, "┌"}, Corner{79, 0, "┐"}, Corner{40, 22, "└"},
        Corner{79, 22, "┘"}, Corner{79, 5, "│"}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(f.at(c.x, c.y).text, c.text);
    EXPECT_EQ(f.at(c.x, c.y).style, frameStyle);
  }

  struct Title {
    const char* text;
    // Counted in screen columns, where a Chinese character takes two: the list's title is 8 + 8
    // columns of Chinese plus 5 of blanks and brackets, 21 in all. The string's length in bytes
    // would give a wrong centre.
    int titleWidth;
    int first, last;  // the columns between the corners
  };
  for (const Title& t : {Title{" 服务列表 (点击选择) ", 21, 1, 38},
                         Title{" 状态与日志 (Status & Logs) ", 28, 41, 78}}) {
    SCOPED_TRACE(t.text);
    const Found at = locate(f, t.text);
    ASSERT_TRUE(at.found()) << f.rowText(0);
    EXPECT_EQ(at.y, 0);
    // Free columns on either side of the title. The list has 38 inner columns and a title of 21,
    // so 17 remain and split as 8 and 9; that is why a difference of 1 is accepted below.
    const int left = at.x - t.first;
    const int right = t.last - (at.x + t.titleWidth - 1);
    EXPECT_LE(std::abs(left - right), 1) << "not centred: " << f.rowText(0);
    // The title begins with a blank, so the colour is read one column further on, where the first
    // visible character stands.
    EXPECT_EQ(f.at(at.x + 1, 0).style.fg, palette::white);
  }

  // The current entry black on white across the inner width, the others white on black.
  EXPECT_EQ(locate(f, "a.service").x, 1);
  EXPECT_EQ(locate(f, "a.service").y, 1);
  // Columns 1 to 38 lie between the list's borders. Checking them all shows that the highlight
  // fills the row and does not stop at the end of the name.
  for (int x = 1; x <= 38; ++x) {
    EXPECT_EQ(f.at(x, 1).style.fg, palette::black) << x;
    EXPECT_EQ(f.at(x, 1).style.bg, palette::white) << x;
    EXPECT_EQ(f.at(x, 2).style.fg, palette::white) << x;
    EXPECT_EQ(f.at(x, 2).style.bg, palette::black) << x;
  }
  // The screen's own background is black, not the terminal's default.
  EXPECT_EQ(f.at(10, 12).style.bg, palette::black);
  EXPECT_EQ(f.at(60, 12).style.bg, palette::black);

  struct ButtonLook {
    const char* label;
    int first, width;
    uint32_t rgb;
  };
  for (const ButtonLook& b : {ButtonLook{" [ 添加服务 ] ", 0, 26, 0x006400},
                              ButtonLook{" [ 删除选中 ] ", 26, 27, 0x8B0000},
                              ButtonLook{" [ 退出程序 ] ", 53, 27, 0xA9A9A9}}) {
    SCOPED_TRACE(b.label);
    const Found at = locate(f, b.label, Rect{b.first, kButtonRow, b.width, 1});
    ASSERT_TRUE(at.found()) << f.rowText(kButtonRow);
    // Four Chinese characters at two columns each, plus six columns of blanks and brackets: 14.
    const int labelWidth = 14;
    const int left = at.x - b.first;
    // The button's end is one past its last column, so no 1 is added here, unlike the titles
    // above, whose last column is inclusive. A 27 column button leaves 13, split as 6 and 7.
    const int right = b.first + b.width - (at.x + labelWidth);
    EXPECT_LE(std::abs(left - right), 1) << "not centred: " << f.rowText(kButtonRow);
    for (int x = b.first; x < b.first + b.width; ++x) {
      EXPECT_EQ(f.at(x, 23).style.bg, Color::fromRgb(b.rgb)) << x;
    }
    EXPECT_EQ(f.at(at.x + 1, 23).text, "[");
    EXPECT_EQ(f.at(at.x + 1, 23).style.fg, palette::white);
    EXPECT_EQ(f.at(at.x + 3, 23).style.fg, palette::white);
  }
}

TEST_F(UiTest, FocusedButtonIsBlueOnWhiteAndFramesFollowTheFocus) {
  start({"a.service"});
  pressMouse(widgets().btnDel->rect().x + 2, 23);  // a press alone gives the focus
  EXPECT_EQ(app().focus(), widgets().btnDel.get());
  // Still the main page alone: the press moved the focus but did not open the deletion dialog,
  // which takes a full click.
  EXPECT_TRUE(pageNames() == std::vector<std::string>{"main"});
  for (int x = 26; x < 53; ++x) EXPECT_EQ(frame().at(x, 23).style.bg, palette::white) << x;
  const Found label = locate(frame(), "[ 删除选中 ]");
  ASSERT_TRUE(label.found());
  EXPECT_EQ(frame().at(label.x, 23).style.fg, palette::blue);
  EXPECT_EQ(frame().at(0, 23).style.bg, Color::fromRgb(0x006400));
  EXPECT_EQ(frame().at(0, 0).text, "┌");

  pressMouse(60, 10);
  EXPECT_EQ(app().focus(), widgets().infoField.get());
  EXPECT_EQ(frame().at(40, 0).text, "╔");
  EXPECT_EQ(frame().at(0, 0).text, "┌");
  EXPECT_EQ(frame().at(26, 23).style.bg, Color::fromRgb(0x8B0000));
}

TEST_F(UiTest, CtrlCStopsFromEveryScreen) {
  // The steps are functions because the widgets they name belong to a screen that start() sets up
  // inside the loop, and the form and dialog do not exist until setUp has opened them.
  struct Case {
    const char* where;
    std::function<void(UiTest&)> setUp;
    std::function<tui::Widget*(UiTest&)> focus;
  };
  const Case cases[] = {
      {"main screen", [](UiTest&) {},
       [](UiTest& t) -> tui::Widget* { return t.widgets().list.get(); }},
      {"details pane focused", [](UiTest& t) { t.pressMouse(60, 10); },
       [](UiTest& t) -> tui::Widget* { return t.widgets().infoField.get(); }},
      {"form", [](UiTest& t) { t.click(*t.widgets().btnAdd); },
       [](UiTest& t) -> tui::Widget* { return t.form().get(); }},
      {"dialog", [](UiTest& t) { t.click(*t.widgets().btnDel); },
       [](UiTest& t) -> tui::Widget* { return t.modal().get(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    start({"a.service"});
    settle();
    c.setUp(*this);
    // Checked before the focus is compared: if the overlay had not opened, a null focus would
    // equal the null expected widget and the case would pass without testing its screen.
    ASSERT_NE(c.focus(*this), nullptr);
    ASSERT_EQ(app().focus(), c.focus(*this));
    ctrl('c');
    EXPECT_TRUE(app().stopped());
  }
}

// Without a mouse, F6 takes the keys to the details pane, which they scroll, and back.
TEST_F(UiTest, F6MovesTheKeysBetweenTheListAndTheDetailsPane) {
  std::string details;
  // Sixty lines are far more than the pane's 21 inner rows on an 80x24 screen, so there is
  // something to scroll.
  for (int i = 0; i < 60; ++i) details += "line " + std::to_string(i) + "\n";
  systemd.setDetails("a.service", details);
  start({"a.service", "b.service"});
  settle();
  ASSERT_EQ(app().focus(), widgets().list.get());

  press(KeyCode::F6);
  EXPECT_EQ(app().focus(), widgets().infoField.get());
  press(KeyCode::Down);
  press(KeyCode::PageDown);
  // More than one row, so Down and PageDown together moved the text further than a single step.
  EXPECT_GT(widgets().infoField->scrollRow(), 1);
  EXPECT_EQ(widgets().list->currentItem(), 0);

  press(KeyCode::F6);
  EXPECT_EQ(app().focus(), widgets().list.get());
  press(KeyCode::Down);
  EXPECT_EQ(widgets().list->currentItem(), 1);

  // Over the form, the keys stay the form's.
  press(KeyCode::Insert);
  ASSERT_NE(form(), nullptr);
  press(KeyCode::F6);
  EXPECT_EQ(app().focus(), form().get());
}

TEST_F(UiTest, CloseModalWithoutOverlayKeepsTheMainScreen) {
  start({"a.service"});
  settle();
  app().draw();
  // A copy, because later draws change the frame. The press that follows moves the double border
  // to the details pane, so the final comparison holds only if closeModal() gives the focus back
  // to the list.
  const screen::CellGrid before = frame();
  pressMouse(60, 10);
  ASSERT_EQ(app().focus(), widgets().infoField.get());
  tool->closeModal();
  app().draw();
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), widgets().list.get());
  // The text is compared first because a mismatch prints both screens, while the grid comparison
  // after it can report just true or false.
  EXPECT_EQ(frame().toString(), before.toString());
  EXPECT_TRUE(frame() == before);
}

TEST_F(UiTest, AddButtonOverAnOpenFormOpensANewEmptyOne) {
  start({});
  click(*widgets().btnAdd);
  // Holding the first form keeps it alive after it is replaced, so the second cannot reuse its
  // address and the comparison of the two is meaningful.
  const auto first = form();
  ASSERT_NE(first, nullptr);
  type("web");
  ASSERT_EQ(first->field(0).text(), "web");

  click(*widgets().btnAdd);
  ASSERT_NE(form(), nullptr);
  EXPECT_NE(form(), first);
  EXPECT_EQ(form()->field(0).text(), "");
  EXPECT_EQ(form()->focusedElement(), 0);
  EXPECT_EQ(app().focus(), form().get());
  // A single form page remains: the new form replaced the old one and was not stacked on it.
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
}

TEST_F(UiTest, QuitButtonUnderAnOverlayQuits) {
  for (const char* overlay : {"form", "modal"}) {
    SCOPED_TRACE(overlay);
    start({"a.service"});
    settle();
    // The string names the page to wait for and also picks the button that opens it. The
    // string_view makes this a comparison of text; two plain char pointers would be compared by
    // address.
    click(std::string_view(overlay) == "form" ? *widgets().btnAdd : *widgets().btnDel);
    ASSERT_TRUE(widgets().pages->hasPage(overlay));
    click(*widgets().btnQuit);
    EXPECT_TRUE(app().stopped());
  }
}

TEST_F(UiTest, TwoQuickClicksActOnce) {
  start({});
  const screen::Rect r = widgets().btnAdd->rect();
  // The test moves the clock by hand, so the gap between clicks does not depend on how fast the
  // machine runs.
  now += std::chrono::seconds(1);
  clickNow(r.x + 3, r.y);
  const auto first = form();
  ASSERT_NE(first, nullptr);

  now += std::chrono::milliseconds(100);
  clickNow(r.x + 3, r.y);
  EXPECT_EQ(form(), first) << "the second click of a double click acted";

  // This click comes 700 ms after the ignored one, long enough to count as a new click, so it
  // opens another form.
  now += std::chrono::milliseconds(700);
  clickNow(r.x + 3, r.y);
  EXPECT_NE(form(), first);
}

TEST_F(UiTest, MouseOutsideAnOverlayReachesTheMainScreen) {
  start({"a.service", "b.service", "c.service"});
  settle();
  click(*widgets().btnAdd);
  ASSERT_EQ(app().focus(), form().get());

  // Row 0 is the border and the entries start at row 1, so row 2 is the entry with index 1.
  click(5, 2);  // the row of b.service
  EXPECT_EQ(app().focus(), widgets().list.get());
  EXPECT_EQ(widgets().list->currentItem(), 1);
  // The queries have not been settled yet, so the pane shows its loading text for the newly chosen
  // unit.
  EXPECT_EQ(info(), "正在加载数据...");
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));

  press(KeyCode::Down);  // keys now go to the main screen
  EXPECT_EQ(widgets().list->currentItem(), 2);
  EXPECT_EQ(form()->field(0).text(), "");

  // A press inside the form's box on no widget gives the focus back to the form.
  const screen::Rect box = form()->boxRect();
  // One column inside the left border and on the row just above the bottom one.
  pressMouse(box.x + 1, box.y + box.height - 2);
  EXPECT_EQ(app().focus(), form().get());
  type("x");
  EXPECT_EQ(form()->field(0).text(), "x");
  settle();
  // The selection passed over b.service before anything settled; the pane must end with the
  // details of the last entry chosen.
  EXPECT_EQ(info(), shownDetails("details of c.service"));
}

TEST_F(UiTest, TheCursorOfAFieldUnderTheDialogIsNotShown) {
  start({"a.service"});
  settle();
  click(*widgets().btnAdd);
  click(*widgets().btnDel);  // the dialog opens over the form
  ASSERT_NE(modal(), nullptr);
  // A press in the form's box below the dialog gives the form the focus, its first field
  // included, which the dialog covers.
  const screen::Rect box = form()->boxRect();
  const screen::Rect dialog = modal()->boxRect();
  const screen::Point below{box.x + 1, box.y + box.height - 2};
  // These checks guard the set-up: the press must miss the dialog to reach the form, and the
  // field's start must lie under the dialog, or the cursor would have nothing to be hidden by.
  ASSERT_FALSE(dialog.contains(below));
  pressMouse(below.x, below.y);
  ASSERT_EQ(app().focus(), form().get());
  const screen::Rect field = form()->fieldRect(0);
  ASSERT_TRUE(dialog.contains({field.x, field.y}));
  app().draw();
  const std::optional<screen::Point> cursor = frame().cursor();
  // Passes when there is no cursor or when it stands outside the dialog. The message may read the
  // cursor's position because it is built on failure, and a failure means that a cursor is set.
  EXPECT_FALSE(cursor && dialog.contains(*cursor))
      << "cursor at " << cursor->x << "," << cursor->y << "\n"
      << frame().toString();
}
}  // namespace
}  // namespace ui_testing

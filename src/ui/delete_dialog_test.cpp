// The delete confirmation: opening it, its answers, and what each answer does.

#include "ui/ui_test_fixture.h"

namespace ui_testing {
namespace {

namespace palette = tui::palette;

TEST_F(UiTest, DeleteWithAnEmptyListOpensNoDialog) {
  start({});
  click(*tool->btnDel);
  EXPECT_EQ(info(), "[red]未选中任何服务");
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), tool->btnDel.get());  // the press gave it the focus
  EXPECT_TRUE(systemd.removed().empty());
}

TEST_F(UiTest, DialogAsksAboutTheCurrentEntry) {
  start({"a.service", "nginx.service"});
  settle();
  press(KeyCode::Down);
  settle();
  click(*tool->btnDel);
  ASSERT_NE(modal(), nullptr);
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "modal"}));
  EXPECT_EQ(app().focus(), modal().get());
  EXPECT_EQ(modal()->focusedButton(), 0);

  const tui::Rect box = modal()->boxRect();
  EXPECT_EQ(box, (tui::Rect{25, 6, 30, 11}));
  const tui::CellGrid& f = frame();
  EXPECT_EQ(f.at(box.x + 1, box.y + 1).style.bg, palette::blue);
  struct Line {
    const char* text;
    int y;
  };
  for (const Line& l :
       {Line{"危险操作！", 8}, Line{"确定要停止并【永久删除】服", 10}, Line{"务吗？", 11},
        Line{"nginx.service", 12}, Line{"确定删除", 14}, Line{"手滑了", 14}}) {
    SCOPED_TRACE(l.text);
    const Found at = locate(f, l.text, box);
    ASSERT_TRUE(at.found()) << f.toString();
    EXPECT_EQ(at.y, l.y);
  }
}

struct AnswerCase {
  const char* what;
  std::function<void(UiTest&)> answer;
  bool deletes;
};

TEST_F(UiTest, DialogAnswersDecideByTheButton) {
  const AnswerCase cases[] = {
      {"Enter at once", [](UiTest& t) { t.press(KeyCode::Enter); }, true},
      {"click on the confirm button", [](UiTest& t) { t.clickText("确定删除"); }, true},
      {"Right then Left comes back to confirm",
       [](UiTest& t) {
         t.press(KeyCode::Right);
         t.press(KeyCode::Left);
         t.press(KeyCode::Enter);
       },
       true},
      {"Right then Enter",
       [](UiTest& t) {
         t.press(KeyCode::Right);
         t.press(KeyCode::Enter);
       },
       false},
      {"Tab then Enter",
       [](UiTest& t) {
         t.press(KeyCode::Tab);
         t.press(KeyCode::Enter);
       },
       false},
      {"click on the cancel button", [](UiTest& t) { t.clickText("手滑了"); }, false},
      {"Escape", [](UiTest& t) { t.press(KeyCode::Escape); }, false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    start({"a.service", "b.service"});
    settle();
    press(KeyCode::Down);
    settle();
    shown.clear();
    systemd.clearRecord();
    click(*tool->btnDel);
    c.answer(*this);

    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    EXPECT_EQ(app().focus(), tool->list.get());
    if (c.deletes) {
      EXPECT_EQ(systemd.removed(), std::vector<std::string>{"b.service"});
      EXPECT_EQ(shown,
                (std::vector<std::string>{"[green]服务已删除: b.service", "正在加载数据..."}));
      EXPECT_EQ(listEntries(), std::vector<std::string>{"a.service"});
      settle();
      EXPECT_EQ(info(), "details of a.service");
    } else {
      EXPECT_TRUE(systemd.removed().empty());
      EXPECT_EQ(info(), "[yellow]取消删除操作");
      EXPECT_EQ(listEntries(), (std::vector<std::string>{"a.service", "b.service"}));
      EXPECT_EQ(systemd.calls(), std::vector<std::string>{});
    }
  }
}

TEST_F(UiTest, FailedRemovalIsReportedAndTheListKept) {
  start({"a.service", "b.service"});
  settle();
  systemd.clearRecord();
  systemd.setRemoveError("remove /etc/systemd/system/a.service: no such file or directory");
  click(*tool->btnDel);
  press(KeyCode::Enter);
  EXPECT_EQ(info(),
            "[red]删除失败: remove /etc/systemd/system/a.service: no such file or directory");
  EXPECT_EQ(systemd.calls(), std::vector<std::string>{"remove a.service"});
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"a.service", "b.service"}));
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), tool->list.get());
}

TEST_F(UiTest, DeletingTheLastUnitLeavesTheMessage) {
  start({"a.service"});
  // The first query is still under way when the unit goes: its result must not cover the
  // message.
  click(*tool->btnDel);
  press(KeyCode::Enter);
  settle();
  EXPECT_EQ(info(), "[green]服务已删除: a.service");
  EXPECT_EQ(tool->list->itemCount(), 0);
  EXPECT_EQ(systemd.queries(), std::vector<std::string>{"a.service"});
}

TEST_F(UiTest, DialogOverTheFormClosesBoth) {
  for (const KeyCode answer : {KeyCode::Escape, KeyCode::Enter}) {
    SCOPED_TRACE(answer == KeyCode::Enter ? "confirmed" : "cancelled");
    start({"a.service", "b.service"});
    settle();
    click(*tool->btnAdd);
    type("web");
    click(*tool->btnDel);
    EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form", "modal"}));
    EXPECT_EQ(app().focus(), modal().get());
    press(answer);
    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    EXPECT_EQ(app().focus(), tool->list.get());
  }
}

TEST_F(UiTest, TheDialogKeepsTheNameItOpenedWith) {
  start({"a.service", "b.service", "c.service"});
  settle();
  click(*tool->btnDel);
  const tui::Rect box = modal()->boxRect();

  click(5, 2);  // b.service, outside the dialog's box
  EXPECT_EQ(tool->list->currentItem(), 1);
  EXPECT_EQ(app().focus(), tool->list.get());
  press(KeyCode::Down);  // keys go to the main screen now
  EXPECT_EQ(tool->list->currentItem(), 2);
  EXPECT_TRUE(systemd.removed().empty());

  pressMouse(box.x + 1, box.y + 1);  // inside the box, on no button
  EXPECT_EQ(app().focus(), modal().get());
  press(KeyCode::Enter);
  EXPECT_EQ(systemd.removed(), std::vector<std::string>{"a.service"});
}

}  // namespace
}  // namespace ui_testing

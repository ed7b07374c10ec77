// The main screen's list and details pane: the start-up listing, the details query of the
// current entry, which query runs and which result is shown, and an unreadable or empty unit
// folder.

#include "ui_test_fixture.h"

namespace ui_testing {
namespace {

namespace palette = screen::palette;

TEST_F(UiTest, StartUpListsTheUnitsAndQueriesTheFirst) {
  start({"a.service", "b.service", "c.service"});
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"a.service", "b.service", "c.service"}));
  EXPECT_EQ(widgets().list->currentItem(), 0);
  EXPECT_EQ(app().focus(), widgets().list.get());
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(info(), "正在加载数据...");
  EXPECT_EQ(systemd.calls(), std::vector<std::string>{"list"});  // the query waits for its task

  settle();
  EXPECT_EQ(systemd.calls(), (std::vector<std::string>{"list", "query a.service"}));
  EXPECT_EQ(info(), shownDetails("details of a.service"));
  app().draw();
  EXPECT_TRUE(locate(frame(), "details of a.service", kDetailsTextLine).found())
      << frame().toString();
}

TEST_F(UiTest, ChangingTheTextRequestsARedrawFromAnotherTask) {
  start({});
  settle();
  const std::size_t framesBefore = terminal.frameCount();
  tool->logInfo("[green]你好 hello");
  ASSERT_EQ(tasks.pending(), 1u);
  settle();
  ASSERT_GT(terminal.frameCount(), framesBefore);
  const Found at = locate(terminal.lastFrame(), "你好 hello");
  ASSERT_TRUE(at.found()) << terminal.lastFrame().toString();
  EXPECT_EQ(at.x, 41);
  EXPECT_EQ(terminal.lastFrame().at(at.x, at.y).style.fg, palette::green);
}

TEST_F(UiTest, ARedrawRequestAfterTheTextWasDrawnAddsNoFrame) {
  start({"a.service", "b.service"});
  settle();
  press(KeyCode::Down);  // drawn right after the key, loading text included
  ASSERT_TRUE(locate(terminal.lastFrame(), "正在加载数据...").found());
  const std::size_t framesAfterKey = terminal.frameCount();
  settle();
  // The query's result is drawn once; the redraw requests of both texts find them drawn.
  EXPECT_EQ(terminal.frameCount(), framesAfterKey + 1);
  EXPECT_TRUE(locate(terminal.lastFrame(), "details of b.service").found())
      << terminal.lastFrame().toString();
}

TEST_F(UiTest, AKeyStartsItsQueryTaskBeforeTheLoadingTextsRedrawRequest) {
  start({"a.service", "b.service"});
  settle();
  press(KeyCode::Down);
  ASSERT_EQ(tasks.pending(), 2u);
  tasks.run(0, app());
  EXPECT_EQ(systemd.queries(), (std::vector<std::string>{"a.service", "b.service"}));
  EXPECT_EQ(info(), shownDetails("details of b.service"));
  settle();
  EXPECT_EQ(info(), shownDetails("details of b.service"));
}

TEST_F(UiTest, MovingDownShowsLoadingThenTheNewDetailsFromTheTop) {
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "line " + std::to_string(i) + "\n";
  systemd.setDetails("a.service", longText);
  systemd.setDetails("b.service", "heading\n" + longText);
  start({"a.service", "b.service"});
  settle();
  widgets().infoField->scrollToEnd();
  app().draw();
  ASSERT_GT(widgets().infoField->scrollRow(), 0);

  press(KeyCode::Down);
  EXPECT_EQ(widgets().list->currentItem(), 1);
  EXPECT_EQ(info(), "正在加载数据...");
  settle();
  EXPECT_EQ(systemd.queries(), (std::vector<std::string>{"a.service", "b.service"}));
  EXPECT_EQ(info(), shownDetails("heading\n" + longText));
  app().draw();
  EXPECT_EQ(widgets().infoField->scrollRow(), 0);
  EXPECT_FALSE(widgets().infoField->followsEnd());
  EXPECT_EQ(locate(frame(), "运行状态").y, 1);
  EXPECT_EQ(locate(frame(), "heading").y, 2);
  EXPECT_EQ(locate(frame(), "line 0").y, 3);
}

TEST_F(UiTest, AResultForAnEntryLeftMeanwhileIsDropped) {
  start({"a.service", "b.service"});
  systemd.holdNextQuery("a.service");  // its task has not run yet
  tasks.startAll(app());
  ASSERT_TRUE(tasks.serveUntil(app(), [&] { return systemd.isHeld("a.service"); }));

  press(KeyCode::Down);
  ASSERT_TRUE(
      tasks.runUntil(app(), [&] { return info() == shownDetails("details of b.service"); }));
  systemd.releaseQuery("a.service");
  ASSERT_TRUE(tasks.serveUntilIdle(app()));
  settle();
  EXPECT_EQ(info(), shownDetails("details of b.service"));
}

TEST_F(UiTest, AnOlderQueryOfTheSameEntryNeverOverwritesANewerOne) {
  systemd.setDetails("a.service", "old state of a");
  start({"a.service", "b.service"});
  systemd.holdNextQuery("a.service");
  tasks.startAll(app());
  ASSERT_TRUE(tasks.serveUntil(app(), [&] { return systemd.isHeld("a.service"); }));

  systemd.setDetails("a.service", "new state of a");
  press(KeyCode::Down);
  press(KeyCode::Up);
  ASSERT_TRUE(tasks.runUntil(app(), [&] { return info() == shownDetails("new state of a"); }));
  systemd.releaseQuery("a.service");
  ASSERT_TRUE(tasks.serveUntilIdle(app()));
  settle();
  EXPECT_EQ(info(), shownDetails("new state of a"));
}

TEST_F(UiTest, OneQueryRunsAtATimeAndOnlyTheLatestRequestWaits) {
  start({"a.service", "b.service", "c.service", "d.service", "e.service"});
  systemd.holdNextQuery("a.service");
  tasks.startAll(app());
  ASSERT_TRUE(tasks.serveUntil(app(), [&] { return systemd.isHeld("a.service"); }));

  // A held Down: each key ends the running query; the entries passed over query nothing.
  for (int i = 0; i < 4; ++i) press(KeyCode::Down);
  ASSERT_TRUE(
      tasks.runUntil(app(), [&] { return info() == shownDetails("details of e.service"); }));
  EXPECT_EQ(systemd.queries(), (std::vector<std::string>{"a.service", "e.service"}));
  EXPECT_FALSE(systemd.isHeld("a.service")) << "the query that could not be shown was ended";

  // A click on another row reports it twice (selected, changed): one query serves both.
  systemd.clearRecord();
  click(widgets().list->rect().x + 2, widgets().list->rect().y + 2);
  settle();
  EXPECT_EQ(systemd.queries(), std::vector<std::string>{"b.service"});
  EXPECT_EQ(info(), shownDetails("details of b.service"));
}

TEST_F(UiTest, EnterOnTheEntryWhoseQueryRunsAsksAnew) {
  start({"a.service", "b.service"});
  systemd.holdNextQuery("a.service");
  tasks.startAll(app());
  ASSERT_TRUE(tasks.serveUntil(app(), [&] { return systemd.isHeld("a.service"); }));
  systemd.setDetails("a.service", "state after the press");

  // The running query began before the press: it ends, and a new one answers.
  press(KeyCode::Enter);
  ASSERT_TRUE(
      tasks.runUntil(app(), [&] { return info() == shownDetails("state after the press"); }));
  EXPECT_EQ(systemd.queries(), (std::vector<std::string>{"a.service", "a.service"}));
  EXPECT_FALSE(systemd.isHeld("a.service"));
}

TEST_F(UiTest, ANameThatIsNoUnitNameIsNeverQueried) {
  // systemctl and journalctl would read these as patterns and show other units.
  start({"a.service", "systemd-[jl]*.service", "x y.service"});
  settle();
  EXPECT_EQ(info(), shownDetails("details of a.service"));
  const std::string message =
      "[red]此文件名不是有效的单元名称，systemd 无法把它当作一个单元来查询，不显示状态与日志";
  for (int i = 0; i < 2; ++i) {
    press(KeyCode::Down);
    settle();
    EXPECT_EQ(info(), message);
  }
  press(KeyCode::Enter);
  settle();
  EXPECT_EQ(info(), message);
  EXPECT_EQ(systemd.queries(), std::vector<std::string>{"a.service"});
}

TEST_F(UiTest, AnUnreadableUnitDirectoryIsReportedInRed) {
  systemd.setListError("open /etc/systemd/system/: permission denied");
  start({"a.service"});
  settle();
  EXPECT_EQ(info(), "[red]无法读取 systemd 目录: open /etc/systemd/system/: permission denied");
  EXPECT_EQ(widgets().list->itemCount(), 0);
  EXPECT_EQ(systemd.calls(), std::vector<std::string>{"list"});
  app().draw();
  const Found at = locate(frame(), "无法读取 systemd 目录: open");
  ASSERT_TRUE(at.found()) << frame().toString();
  EXPECT_EQ(at.x, 41);
  EXPECT_EQ(at.y, 1);
  EXPECT_EQ(frame().at(at.x, at.y).style.fg, palette::red);
}

TEST_F(UiTest, AnEmptyUnitDirectoryStartsNoQuery) {
  start({});
  settle();
  EXPECT_EQ(widgets().list->itemCount(), 0);
  EXPECT_EQ(info(), "");
  EXPECT_EQ(systemd.calls(), std::vector<std::string>{"list"});
}

}  // namespace
}  // namespace ui_testing

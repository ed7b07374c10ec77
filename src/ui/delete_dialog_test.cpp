// The delete confirmation: opening it, its answers, and what each answer does.

#include <algorithm>

#include "screen/width.h"
#include "tui/markup.h"
#include "ui_test_fixture.h"

namespace ui_testing {
namespace {

namespace palette = screen::palette;

// With no current entry there is no name to ask about, so the press must end in the red message
// alone, with no page over the main one and no removal asked of systemd.
TEST_F(UiTest, DeleteWithAnEmptyListOpensNoDialog) {
  start({});
  click(*widgets().btnDel);
  EXPECT_EQ(info(), "[red]未选中任何服务");
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), widgets().btnDel.get());  // the press gave it the focus
  EXPECT_TRUE(systemd.removed().empty());
}

// Down makes the second entry the current one, so a dialog that took the first entry, or the first
// name in the list, would fail here.
TEST_F(UiTest, DialogAsksAboutTheCurrentEntry) {
  start({"a.service", "nginx.service"});
  settle();
  press(KeyCode::Down);
  settle();
  click(*widgets().btnDel);
  ASSERT_NE(modal(), nullptr);
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "modal"}));
  EXPECT_EQ(app().focus(), modal().get());
  // Button 0 is the confirm button, since the constructor adds it first and focuses it. Enter
  // right after opening therefore deletes, which the first answer case below relies on.
  EXPECT_EQ(modal()->focusedButton(), 0);

  const screen::Rect box = modal()->boxRect();
  // The box is centred on 80x24: (80 - 30) / 2 = 25 columns from the left and (24 - 11) / 2 = 6
  // rows from the top, rounded down. It covers rows 6 to 16, borders included.
  EXPECT_EQ(box, (screen::Rect{25, 6, 30, 11}));
  const screen::CellGrid& f = frame();
  // One cell in from the corner lies inside the border and holds no text, so it shows the modal's
  // own background.
  EXPECT_EQ(f.at(box.x + 1, box.y + 1).style.bg, palette::blue);
  struct Line {
    const char* text;
    int y;
  };
  // The rows follow from the text: a blank line after the heading leaves row 9 empty, and the
  // question wraps after 13 double-width characters (26 cells), which puts its last three on row
  // 11. The name starts a line of its own on row 12, and both buttons share row 14.
  for (const Line& l :
       {Line{"危险操作！", 8}, Line{"确定要停止并【永久删除】服", 10}, Line{"务吗？", 11},
        Line{"nginx.service", 12}, Line{"确定删除", 14}, Line{"手滑了", 14}}) {
    SCOPED_TRACE(l.text);
    // The search is limited to the box because the list behind the dialog has an entry
    // nginx.service as well, and finding that one would prove nothing about the dialog.
    const Found at = locate(f, l.text, box);
    ASSERT_TRUE(at.found()) << f.toString();
    EXPECT_EQ(at.y, l.y);
  }
}

// One way to answer the dialog. `answer` runs with the dialog just opened and its confirm button
// focused; `deletes` selects which set of expectations the outcome is held to.
struct AnswerCase {
  const char* what;
  std::function<void(UiTest&)> answer;
  bool deletes;
};

// Both buttons and Escape end in the same callback, which compares the label only. Every path that
// does not arrive with the confirm label must therefore count as a cancel, including Escape with
// its empty label.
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
    // The records are emptied only after the list has settled, so that what is shown and called
    // from here on comes from the dialog. The cancel cases expect no call at all and would
    // otherwise see the queries for the details.
    shown.clear();
    systemd.clearRecord();
    click(*widgets().btnDel);
    c.answer(*this);

    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    EXPECT_EQ(app().focus(), widgets().list.get());
    if (c.deletes) {
      EXPECT_EQ(systemd.removed(), std::vector<std::string>{"b.service"});
      // Three writers reach the pane in this order: the progress line of the running systemctl
      // call, the outcome from answer(), then the loading line. The last one comes because a plain
      // removal has no notes, so refreshList() is called with true and the details of the
      // remaining entry are fetched.
      EXPECT_EQ(shown,
                (std::vector<std::string>{"[aqua]正在执行: systemctl stop b.service",
                                          "[green]服务已删除: b.service", "正在加载数据..."}));
      EXPECT_EQ(listEntries(), std::vector<std::string>{"a.service"});
      settle();
      EXPECT_EQ(info(), shownDetails("details of a.service"));
    } else {
      EXPECT_TRUE(systemd.removed().empty());
      EXPECT_EQ(info(), "[yellow]取消删除操作");
      EXPECT_EQ(listEntries(), (std::vector<std::string>{"a.service", "b.service"}));
      // A cancel reaches neither remove() nor refreshList(), so systemd gets no call, not even a
      // query, and the yellow message stays in the pane.
      EXPECT_EQ(systemd.calls(), std::vector<std::string>{});
    }
  }
}

TEST_F(UiTest, FailedRemovalIsReportedAndTheListKept) {
  start({"a.service", "b.service"});
  settle();
  systemd.clearRecord();
  systemd.setRemoveError("remove /etc/systemd/system/a.service: no such file or directory");
  click(*widgets().btnDel);
  press(KeyCode::Enter);
  EXPECT_EQ(info(),
            "[red]删除失败: remove /etc/systemd/system/a.service: no such file or directory "
            "(服务未做任何改动)");
  // The removal is the only call: a refused one does not rebuild the list, so nothing is listed or
  // queried again and the entry stays where it was.
  EXPECT_EQ(systemd.calls(), std::vector<std::string>{"remove a.service"});
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"a.service", "b.service"}));
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), widgets().list.get());
}

TEST_F(UiTest, EachRemovalOutcomeSaysWhatBecameOfTheService) {
  using Kind = unit::RemoveOutcome::Kind;
  // `listAfter` tells the outcomes that rebuild the list from those that leave it alone. Of these
  // four only Removed calls refreshList(), so a@.service disappears in the first case and stays in
  // the other three.
  const struct {
    unit::RemoveOutcome outcome;
    std::string message;
    std::vector<std::string> listAfter;
  } cases[] = {
      {{.kind = Kind::Removed, .stoppedInstances = {"a@x.service", "a@y.service"}},
       "[green]服务已删除: a@.service (已停止它的实例: a@x.service a@y.service)",
       {"b.service"}},
      {{.kind = Kind::Refused,
        .refusal = unit::RemoveRefusal{unit::RemoveRefusal::Reason::NotRemovable,
                                       "remove /etc/systemd/system/a@.service: "
                                       "read-only file system"}},
       "[red]删除失败: remove /etc/systemd/system/a@.service: read-only file system "
       "(服务未做任何改动)",
       {"a@.service", "b.service"}},
      {{.kind = Kind::RemoveFailed,
        .error = unit::Error{"remove /etc/systemd/system/a@.service: operation not permitted"},
        .stoppedAndDisabled = true},
       "[red]删除失败: remove /etc/systemd/system/a@.service: operation not permitted "
       "(服务已停止并禁用，单元文件仍在原处)",
       {"a@.service", "b.service"}},
      {{.kind = Kind::ReloadFailed, .error = unit::Error{"exit status 1"}},
       "[red]删除失败: exit status 1 (单元文件已删除，但 systemd 未能重新加载配置)",
       {"a@.service", "b.service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    start({"a@.service", "b.service"});
    settle();
    systemd.setRemoveOutcome(c.outcome);
    click(*widgets().btnDel);
    press(KeyCode::Enter);
    // A removal's message gives way to the next entry's details, the others stay.
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.message), shown.end())
        << ::testing::PrintToString(shown);
    // The stopped instances are part of the message text and not of the notes. The notes are thus
    // empty in the Removed case too, refreshList(true) runs, and the pane has moved on by now;
    // `shown` is where that message can still be found.
    if (c.outcome.kind != unit::RemoveOutcome::Kind::Removed) {
      EXPECT_EQ(info(), c.message);
    }
    EXPECT_EQ(listEntries(), c.listAfter);
    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  }
}

// What a deletion refused before anything, or found afterwards, is said in a line that can be
// read whole above the form (three rows of 38 cells) and in the details pane at 80x24. The news
// of what answers to the name now, or of what remains, stays: no query covers it.
TEST_F(UiTest, EachRefusalAndEachWordOfSystemdAfterwardsIsOneShortLineThatStays) {
  using Kind = unit::RemoveOutcome::Kind;
  using Reason = unit::RemoveRefusal::Reason;
  // Builds a refusal from its three parts. Which part reaches the message depends on the reason:
  // some reasons print `detail`, some print `units`, and ToolInside and AnotherSessionActing print
  // neither, so the path given with ToolInside must not appear.
  auto refused = [](Reason reason, std::string detail, std::vector<std::string> units) {
    return unit::RemoveOutcome{
        .kind = Kind::Refused,
        .refusal = unit::RemoveRefusal{reason, std::move(detail), std::move(units)}};
  };
  // Long lists are cut but keep their total: three units give two names and "等 3 个", four
  // processes give three and "等 4 个". For an uncovered unit the state before decides first: active
  // before and inactive now is the red line. With no such change, enabled and inactive reads as
  // running at the next boot, and enabled and active as running.
  const struct {
    unit::RemoveOutcome outcome;
    std::string message;
  } cases[] = {
      {refused(Reason::StartedByOthers, "", {"web.path", "web.socket", "web.timer"}),
       "[red]删除失败: 这些单元会再次启动它，请先停用: web.path, web.socket 等 3 个 "
       "(服务未做任何改动)"},
      {refused(Reason::NeededByOthers, "", {"app.service"}),
       "[red]删除失败: 这些单元依赖它，停止会波及它们: app.service (服务未做任何改动)"},
      {refused(Reason::RefusesStop, "", {"web.service"}),
       "[red]删除失败: 拒绝手动停止 (RefuseManualStop): web.service (服务未做任何改动)"},
      {refused(Reason::PartStays,
               "remove multi-user.target.wants/web.service: operation not permitted", {}),
       "[red]删除失败: remove multi-user.target.wants/web.service: operation not permitted "
       "(服务未做任何改动)"},
      {refused(Reason::ToolInside, "/system.slice/web.service", {}),
       "[red]删除失败: 本工具运行在该服务的控制组中，停止它会中止本工具 (服务未做任何改动)"},
      {refused(Reason::AnotherSessionActing, "", {}),
       "[red]删除失败: 另一个会话正在创建或删除单元，请稍后再试 (服务未做任何改动)"},
      {refused(Reason::NotAnswering, "no answer within 3000ms", {}),
       "[red]删除失败: systemd 没有应答 (no answer within 3000ms) (服务未做任何改动)"},
      {refused(Reason::StateUnknown, "exit status 1", {}),
       "[red]删除失败: 无法向 systemd 查询该单元: exit status 1 (服务未做任何改动)"},
      {{.kind = Kind::Uncovered,
        .answering = {{"FragmentPath", "/usr/lib/systemd/system/systemd-networkd.service"},
                      {"UnitFileState", "enabled"},
                      {"ActiveState", "active"}},
        .activeBefore = "active"},
       "[green]已删除覆盖文件: 现由 /usr/lib/systemd/system/systemd-networkd.service 提供 "
       "(已启用，运行中)"},
      {{.kind = Kind::Uncovered,
        .answering = {{"FragmentPath",
                       "/usr/lib/systemd/system/systemd-networkd-wait-online.service"},
                      {"UnitFileState", "enabled"},
                      {"ActiveState", "inactive"}},
        .unmasked = true,
        .activeBefore = "inactive"},
       "[green]已解除屏蔽: 现由 /usr/lib/systemd/system/systemd-networkd-wait-online.service "
       "提供 (已启用，下次启动时运行)"},
      {{.kind = Kind::Uncovered,
        .answering = {{"FragmentPath", "/lib/systemd/system/a.service"},
                      {"UnitFileState", "disabled"},
                      {"ActiveState", "inactive"}},
        .activeBefore = "active"},
       "[red]已删除覆盖文件，但 /lib/systemd/system/a.service 现为未运行 (删除前为运行中)"},
      {{.kind = Kind::LeftBehind,
        .leftProcesses = {{101, "sleep"}, {102, "sleep"}, {103, "sh"}, {104, "sleep"}}},
       "[red]服务已删除，但其控制组中仍有进程: 101 (sleep) 102 (sleep) 103 (sh) 等 4 个"},
      {{.kind = Kind::LeftBehind, .remaining = "loaded active (running)"},
       "[red]单元文件已删除，但 systemd 中 a.service 仍为 loaded active (running)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    start({"a.service", "b.service"});
    settle();
    systemd.clearRecord();
    systemd.setRemoveOutcome(c.outcome);
    click(*widgets().btnDel);
    press(KeyCode::Enter);
    // Settling gives a query that was wrongly started the time to finish and overwrite the
    // message. Without it the check below could pass too early.
    settle();
    EXPECT_EQ(info(), c.message);
    // Markup tags take no cells, so they are stripped before measuring, and a double-width
    // character counts as two. Three rows of 38 cells hold 114, so the limit of 110 leaves four to
    // spare for rows that cannot be filled to the end.
    EXPECT_LE(screen::textWidth(tui::stripMarkup(c.message)), 110);
    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    // The outcomes other than Refused in this table are Uncovered and LeftBehind. Both call
    // refreshList(false), which rebuilds the list without asking for the details of the new
    // current entry.
    if (c.outcome.kind != Kind::Refused) {
      EXPECT_EQ(listEntries(), std::vector<std::string>{"b.service"});
      EXPECT_EQ(systemd.queries(), std::vector<std::string>{});
    }
  }
}

// A deletion that first put back the previous file a cut creation had kept, and removed the
// links of its enable, says so, and the notes stay.
TEST_F(UiTest, ADeletionThatFirstPutBackAPreviousFileSaysSo) {
  start({"a.service", "b.service"});
  settle();
  systemd.clearRecord();
  // Either flag makes reloadNotes() return text, and that alone turns the refreshList(true) of a
  // plain removal into refreshList(false). This is why the green line stays here, while it gives
  // way to the next entry's details after a removal without notes.
  systemd.setRemoveOutcome(unit::RemoveOutcome{
      .kind = unit::RemoveOutcome::Kind::Removed, .restoredPrevious = true, .undidEnable = true});
  click(*widgets().btnDel);
  press(KeyCode::Enter);
  settle();
  EXPECT_EQ(info(),
            "[green]服务已删除: a.service\n[yellow]注意: 已先恢复上次中断的创建所替换的原文件\n"
            "[yellow]注意: 已先撤销上次中断的创建所做的启用");
  EXPECT_EQ(listEntries(), std::vector<std::string>{"b.service"});
  EXPECT_EQ(systemd.queries(), std::vector<std::string>{});
}

TEST_F(UiTest, AStopThatFailedIsNoDeletionAndItsMessageStays) {
  start({"a.service", "b.service", "c.service"});
  settle();
  systemd.clearRecord();
  systemd.setRemoveNotStopped("exit status 1");
  click(*widgets().btnDel);
  press(KeyCode::Enter);
  settle();
  const std::string message = "[red]服务文件已删除，但服务未能停止，可能仍在运行: exit status 1";
  EXPECT_EQ(info(), message);
  // The entry is gone from the rebuilt list, and no query covers the message.
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"b.service", "c.service"}));
  EXPECT_EQ(systemd.queries(), std::vector<std::string>{});
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});

  // The next move starts the next query; Enter on the first entry asks for it too.
  press(KeyCode::Down);
  settle();
  EXPECT_EQ(info(), shownDetails("details of c.service"));
  // b.service became current through the rebuild, which asked for no details. Moving away and back
  // is what fetches them.
  press(KeyCode::Up);
  settle();
  EXPECT_EQ(info(), shownDetails("details of b.service"));
}

TEST_F(UiTest, DeletingTheLastUnitLeavesTheMessage) {
  start({"a.service"});
  // The first query is still under way when the unit goes: its result must not cover the
  // message.
  click(*widgets().btnDel);
  press(KeyCode::Enter);
  settle();
  // The removal has no notes, so refreshList(true) runs, but no entry is left whose details could
  // replace the message.
  EXPECT_EQ(info(), "[green]服务已删除: a.service");
  EXPECT_EQ(widgets().list->itemCount(), 0);
  EXPECT_EQ(systemd.queries(), std::vector<std::string>{"a.service"});
}

TEST_F(UiTest, DialogOverTheFormClosesBoth) {
  // Both answers end in closeOverlay(), so the form under the dialog must go as well, and the
  // focus must return to the list, whether or not anything was deleted.
  for (const KeyCode answer : {KeyCode::Escape, KeyCode::Enter}) {
    SCOPED_TRACE(answer == KeyCode::Enter ? "confirmed" : "cancelled");
    start({"a.service", "b.service"});
    settle();
    click(*widgets().btnAdd);
    type("web");
    click(*widgets().btnDel);
    EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form", "modal"}));
    EXPECT_EQ(app().focus(), modal().get());
    press(answer);
    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    EXPECT_EQ(app().focus(), widgets().list.get());
  }
}

// The dialog copies the name when it is built and asks the list for nothing later. Moving the
// selection while it is open must not change which unit the confirmation deletes.
TEST_F(UiTest, TheDialogKeepsTheNameItOpenedWith) {
  start({"a.service", "b.service", "c.service"});
  settle();
  click(*widgets().btnDel);
  const screen::Rect box = modal()->boxRect();

  click(5, 2);  // b.service, outside the dialog's box
  EXPECT_EQ(widgets().list->currentItem(), 1);
  EXPECT_EQ(app().focus(), widgets().list.get());
  press(KeyCode::Down);  // keys go to the main screen now
  EXPECT_EQ(widgets().list->currentItem(), 2);
  EXPECT_TRUE(systemd.removed().empty());

  // The press only brings the focus back to the dialog. Without it Enter would go to the list, as
  // Down did above, and nothing would be deleted.
  pressMouse(box.x + 1, box.y + 1);  // inside the box, on no button
  EXPECT_EQ(app().focus(), modal().get());
  press(KeyCode::Enter);
  EXPECT_EQ(systemd.removed(), std::vector<std::string>{"a.service"});
}

}  // namespace
}  // namespace ui_testing

namespace ui_testing {
namespace {

TEST_F(UiTest, InputWhileARemovalRunsIsDroppedAndCtrlCQuits) {
  const struct {
    const char* what;
    std::vector<screen::Event> typed;  // arrives while systemctl works
    bool quits;
  } cases[] = {
      {"keys and a click",
       {Key::special(KeyCode::Down), Key::special(KeyCode::Enter),
        screen::Mouse{screen::Mouse::Kind::Press, screen::MouseButton::Left, {30, 23}, 0}},
       false},
      {"Ctrl-C among them", {Key::special(KeyCode::Down), Key::ctrl('c')}, true},
      {"a termination signal", {screen::Hangup{}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start({"a.service", "b.service", "c.service"});
    settle();
    click(*widgets().btnDel);
    // The events are queued before Enter confirms, so they are already waiting when the removal
    // starts and are read by the call's watcher instead of the main screen.
    for (const screen::Event& event : c.typed) terminal.push(event);
    press(KeyCode::Enter);

    EXPECT_EQ(systemd.removed(), std::vector<std::string>{"a.service"});
    EXPECT_EQ(app().stopped(), c.quits);
    EXPECT_FALSE(terminal.pollEvent().has_value()) << "input left for the next screen";
    // When runWithProgress() returns false, answer() returns at once, showing no outcome and
    // closing nothing, so these checks hold only for an application that goes on. Item 0 still
    // being current shows that the queued Down was dropped.
    if (!c.quits) {
      EXPECT_EQ(info(), "正在加载数据...");
      EXPECT_EQ(widgets().list->currentItem(), 0);
      EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    }
    systemd.clearRecord();
  }
}

TEST_F(UiTest, AQueryStartedBeforeAnOutcomeNeverReplacesIt) {
  const struct {
    const char* what;
    std::function<void(UiTest&)> act;
    std::string message;
  } cases[] = {
      {"failed removal",
       [](UiTest& t) {
         t.systemd.setRemoveError("exit status 1");
         t.click(*t.widgets().btnDel);
         t.press(KeyCode::Enter);
       },
       "[red]删除失败: exit status 1 (服务未做任何改动)"},
      {"failed creation",
       [](UiTest& t) {
         t.systemd.setCreateError("exit status 5");
         t.openFormForWeb();
         t.submitForm();
       },
       "[red]创建失败: exit status 5"},
      {"refused name",
       [](UiTest& t) {
         t.click(*t.widgets().btnAdd);
         t.submitForm();
       },
       "[red]错误: 名称和命令不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start({"a.service"});
    // The hold is set before the tasks start, and the wait below lasts until the query is really
    // held. The action thus runs with a query under way, not with one that has yet to start or is
    // already answered.
    systemd.holdNextQuery("a.service");
    tasks.startAll(app());
    ASSERT_TRUE(tasks.serveUntil(app(), [&] { return systemd.isHeld("a.service"); }));

    c.act(*this);
    // The message has to be there before the query is released; otherwise the last check would not
    // show that the late result was kept from replacing it.
    ASSERT_EQ(info(), c.message);
    systemd.releaseQuery("a.service");
    ASSERT_TRUE(tasks.serveUntilIdle(app()));
    settle();
    EXPECT_EQ(info(), c.message);
    // The fake systemd is shared by the cases, so an error set by one is taken back before the
    // next.
    systemd.setRemoveError(std::nullopt);
    systemd.setCreateError(std::nullopt);
  }
}

TEST_F(UiTest, InsertAndDeleteOpenTheFormAndTheDialogWithoutAMouse) {
  start({"a.service", "b.service"});
  settle();
  press(KeyCode::Down);
  settle();
  press(KeyCode::Delete);
  ASSERT_NE(modal(), nullptr);
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "modal"}));
  EXPECT_TRUE(locate(frame(), "b.service", modal()->boxRect()).found()) << frame().toString();
  press(KeyCode::Escape);
  settle();
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});

  press(KeyCode::Insert);
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  // In the form, Delete and Insert are the field's: they open nothing.
  send(screen::Key::character(U'x'));
  // Home moves the cursor before the typed character, so Delete has something to remove in the
  // field. The page names then show that neither key also opened a page.
  press(KeyCode::Home);
  press(KeyCode::Delete);
  press(KeyCode::Insert);
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  EXPECT_TRUE(systemd.removed().empty());
}

}  // namespace
}  // namespace ui_testing

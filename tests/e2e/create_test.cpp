// Creating a service through the form: the unit file, the systemctl calls around it and what
// the details pane reports.

#include <algorithm>
#include <string>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* formTitle = " 新建服务 ";

class CreateService : public ::testing::Test {
 protected:
  // Starts the tool with one unit, waits for its details and opens the form with the mouse.
  std::unique_ptr<TerminalSession> startWithForm(SpawnOptions o) {
    sandbox.addUnit("a.service");
    auto t = sandbox.start(std::move(o));
    EXPECT_TRUE(waitForDetails(*t, statusMarker("a.service")));
    t->click(MainLayout(*t).buttonCentre(0));
    EXPECT_TRUE(t->waitForText(formTitle));
    return t;
  }
  std::unique_ptr<TerminalSession> startWithForm() { return startWithForm(sandbox.options()); }

  Sandbox sandbox;
};

TEST_F(CreateService, WritesTheUnitFileThenReloadsEnablesAndStartsIt) {
  SpawnOptions o = sandbox.options();
  setVariable(o.env, "SUDO_USER", "daemon");  // a user every Debian system has
  auto t = startWithForm(o);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(t->contains("Tolvane Service"));
  EXPECT_TRUE(t->contains("daemon"));

  t->send("web");
  t->key(Key::Tab);
  t->ctrl('u');
  t->send("网页服务");
  t->key(Key::Tab);
  t->send("/opt/web/run");
  t->key(Key::Tab);  // the user field keeps daemon
  t->key(Key::Tab);  // on "提交创建"
  ASSERT_TRUE(t->waitForText("网页服务"));
  sandbox.setSlow("a.service", 1);
  t->key(Key::Enter);

  ASSERT_TRUE(t->waitForNoText(formTitle));
  ASSERT_TRUE(waitForListEntries(*t, {"a.service", "web.service"}));
  EXPECT_EQ(sandbox.readUnit("web.service"),
            "[Unit]\n"
            "Description=网页服务\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "User=daemon\n"
            "ExecStart=/opt/web/run\n"
            "Restart=on-failure\n"
            "WorkingDirectory=/opt/web\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl enable web.service --no-reload", "systemctl daemon-reload",
                     "systemctl start web.service"}));

  // The success message gives way to the first entry's details, queried after the start.
  ASSERT_TRUE(waitForDetails(*t, loadingText));
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  Strings calls = sandbox.calls();
  auto started = std::find(calls.begin(), calls.end(), "systemctl start web.service");
  EXPECT_NE(std::find(started, calls.end(), "systemctl status a.service -n 0 --no-pager"),
            calls.end())
      << ::testing::PrintToString(calls);
  EXPECT_EQ(t->cell(1, 1).shownBg(), Color::palette(15)) << "the first entry is current";
}

TEST_F(CreateService, AFailingStartIsReportedInRedAndKeepsTheFormOpen) {
  sandbox.setExitStatus("start", 5);
  auto t = startWithForm();
  ASSERT_FALSE(HasFailure());
  t->send("bad");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send("/bin/false");
  auto submit = t->find("提交创建");
  ASSERT_TRUE(submit.has_value()) << t->dump();
  t->click(*submit);

  ASSERT_TRUE(waitForDetails(*t, "创建失败: exit status 5"));
  EXPECT_EQ(detailsText(*t).find("[red]"), std::string::npos);
  auto message = t->find("创建失败");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(t->cell(message->row, message->col).shownFg(), Color::palette(9));
  EXPECT_TRUE(t->contains(formTitle));
  EXPECT_TRUE(t->contains("bad")) << "the form keeps what was typed";
  // The file stays written and the unit enabled.
  EXPECT_TRUE(sandbox.exists("bad.service"));
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl enable bad.service --no-reload", "systemctl daemon-reload",
                     "systemctl start bad.service"}));
  // So the list shows it, on the row above the form, while a.service stays the current entry.
  EXPECT_TRUE(t->waitFor([&] { return t->rowText(2).find("bad.service") != std::string::npos; },
                         "bad.service listed below the form"));
  EXPECT_EQ(t->cell(1, 1).shownBg(), Color::palette(15)) << t->dump();

  t->click(*t->find("取消返回"));
  ASSERT_TRUE(t->waitForNoText(formTitle));
  EXPECT_TRUE(waitForListEntries(*t, {"a.service", "bad.service"}));
  EXPECT_NE(detailsText(*t).find("创建失败: exit status 5"), std::string::npos) << t->dump();
  EXPECT_EQ(t->cell(1, 1).shownBg(), Color::palette(15)) << t->dump();
}

TEST_F(CreateService, APasteAcrossTheEndOfAFailingStartIsDroppedAndSubmitsNothing) {
  sandbox.setExitStatus("start", 5);
  sandbox.setHanging("start");
  auto t = startWithForm();
  ASSERT_FALSE(HasFailure());
  t->send("bad");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send("/bin/false");
  t->key(Key::Tab);
  t->key(Key::Tab);  // on "提交创建"
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitForText("正在执行: systemctl start bad.service"));

  // The paste begins while the call runs and ends after it: its line break must not press the
  // focused button a second time, nor its text land anywhere.
  t->send("\x1b[200~text");
  sandbox.release("start");
  ASSERT_TRUE(waitForDetails(*t, "创建失败: exit status 5"));
  t->send(" more\r\x1b[201~");
  // What follows the paste is read: back to the user field, and a letter typed there.
  t->key(Key::Backtab);
  t->send("Q");
  // (A second submission would drop these keys as typed during its own calls.)
  ASSERT_TRUE(t->waitForText("rootQ")) << ::testing::PrintToString(sandbox.changingCalls());
  EXPECT_FALSE(t->contains("text")) << t->dump();
  EXPECT_FALSE(t->contains("more")) << t->dump();
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl enable bad.service --no-reload", "systemctl daemon-reload",
                     "systemctl start bad.service"}));
}

TEST_F(CreateService, AResizeWhileTheStartRunsIsDrawnAtOnce) {
  sandbox.setHanging("start");
  auto t = startWithForm();
  ASSERT_FALSE(HasFailure());
  t->send("web");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send("/opt/web/run");
  t->key(Key::Tab);
  t->key(Key::Tab);  // on "提交创建"
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitForText("正在执行: systemctl start web.service"));
  const auto titleBefore = t->find(formTitle);
  ASSERT_TRUE(titleBefore.has_value());

  t->resize(30, 101);
  // The main screen's frames at the new size (the list's single, as the form has the focus),
  // the form anew at the bottom (six rows more), centred across, and the call still shown.
  const auto laidOut = [&] {
    const auto title = t->find(formTitle);
    return t->cell(0, 49).text == "┐" && t->cell(0, 50).text == "┌" &&
           t->cell(28, 100).text == "┘" && t->rowText(29).find(quitLabel) != std::string::npos &&
           title.has_value() && title->row == titleBefore->row + 6 &&
           title->col == titleBefore->col + 10 &&
           t->contains("正在执行: systemctl start web.service");
  };
  ASSERT_TRUE(t->waitFor(laidOut, "the new layout drawn while the start runs"));
  // The call is shown before the program starts: its own record comes a moment later.
  EXPECT_TRUE(t->waitFor(
      [&] {
        const Strings calls = sandbox.changingCalls();
        return !calls.empty() && calls.back() == "systemctl start web.service";
      },
      "the start recorded by the stand-in"));

  sandbox.release("start");
  ASSERT_TRUE(waitForListEntries(*t, {"a.service", "web.service"}));
  EXPECT_EQ(t->cell(28, 100).text, "┘");
}

// systemctl start returns before a simple service's program runs: what counts is whether the
// unit still runs a moment later.
TEST_F(CreateService, AServiceThatDiesAtOnceIsReportedWithSystemdsReasonAndKeepsTheForm) {
  sandbox.setShow("bad.service",
                  "Id=bad.service\nLoadState=not-found\nFragmentPath=\nActiveState=failed\n"
                  "SubState=failed\nResult=exit-code\nNRestarts=0\nExecMainCode=1\n"
                  "ExecMainStatus=203\n");
  auto t = startWithForm();
  ASSERT_FALSE(HasFailure());
  t->send("bad");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send("/opt/nothing/run");
  t->click(*t->find("提交创建"));

  ASSERT_TRUE(waitForDetails(*t, "创建失败: 服务没有保持运行"));
  EXPECT_NE(detailsText(*t).find("203/EXEC"), std::string::npos) << t->dump();
  EXPECT_NE(detailsText(*t).find("程序无法执行"), std::string::npos) << t->dump();
  auto message = t->find("创建失败");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(t->cell(message->row, message->col).shownFg(), Color::palette(9));
  EXPECT_TRUE(t->contains(formTitle));
  EXPECT_TRUE(t->contains("/opt/nothing/run")) << "the form keeps what was typed";
  // The unit had failed before: it is reset, so that it can start again.
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl enable bad.service --no-reload", "systemctl daemon-reload",
                     "systemctl reset-failed bad.service", "systemctl start bad.service"}));
  EXPECT_TRUE(sandbox.exists("bad.service"));
}

TEST_F(CreateService, AnEmptyFormIsRefusedWithoutTouchingAnything) {
  auto t = startWithForm();
  ASSERT_FALSE(HasFailure());
  auto submit = t->find("提交创建");
  ASSERT_TRUE(submit.has_value()) << t->dump();
  t->click(*submit);
  ASSERT_TRUE(waitForDetails(*t, "错误: 名称和命令不能为空"));
  auto message = t->find("错误");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(t->cell(message->row, message->col).shownFg(), Color::palette(9));
  EXPECT_TRUE(t->contains(formTitle));
  EXPECT_TRUE(sandbox.changingCalls().empty());
}

TEST_F(CreateService, CancelClosesTheFormAndLeavesTheDetailsAlone) {
  auto t = startWithForm();
  ASSERT_FALSE(HasFailure());
  t->send("never");
  auto cancel = t->find("取消返回");
  ASSERT_TRUE(cancel.has_value()) << t->dump();
  t->click(*cancel);
  ASSERT_TRUE(t->waitForNoText(formTitle));
  EXPECT_NE(detailsText(*t).find(statusMarker("a.service")), std::string::npos) << t->dump();
  EXPECT_FALSE(sandbox.exists("never.service"));
  EXPECT_TRUE(sandbox.changingCalls().empty());
  // The list has the focus again.
  EXPECT_EQ(t->cell(0, 0).text, "╔");
}

}  // namespace
}  // namespace e2e

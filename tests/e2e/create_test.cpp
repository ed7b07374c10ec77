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
  setVariable(o.env, "SUDO_USER", "alice");
  auto t = startWithForm(o);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(t->contains("Tolvane Service"));
  EXPECT_TRUE(t->contains("alice"));

  t->send("web");
  t->key(Key::Tab);
  t->ctrl('u');
  t->send("网页服务");
  t->key(Key::Tab);
  t->send("/opt/web/run");
  t->key(Key::Tab);  // the user field keeps alice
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
            "User=alice\n"
            "ExecStart=/opt/web/run\n"
            "Restart=on-failure\n"
            "WorkingDirectory=/opt/web\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl daemon-reload", "systemctl enable web.service",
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
  EXPECT_FALSE(t->contains("bad.service")) << "the list is not rebuilt after a failure";
  // The file stays written and the unit enabled.
  EXPECT_TRUE(sandbox.exists("bad.service"));
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl daemon-reload", "systemctl enable bad.service",
                     "systemctl start bad.service"}));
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

// The new-service form: its look, its keys, and what submitting and cancelling do.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "screen/width.h"
#include "tui/markup.h"
#include "ui_test_fixture.h"

namespace ui_testing {
namespace {

using unit::ServiceConfig;
namespace palette = screen::palette;

const char* const kEmpty = "[red]错误: 名称和命令不能为空";
const char* const kNameCharacters = "[red]错误: 服务名称只能由英文字母、数字和 : - _ . \\ @ 组成";
const char* const kNameTemplate =
    "[red]错误: 服务名称的 \"@\" 与 .service 之间不能为空 (那是模板，不能启动)";
const char* const kNameHyphen = "[red]错误: 服务名称不能以 \"-\" 开头 (systemctl 会把它当作选项)";

const char* const kUnclosedQuote = "[red]错误: 执行命令中有未闭合的引号 (systemd 会忽略这条命令)";
const char* const kUnsafeProgram =
    "[red]错误: 执行命令的程序路径按 systemd 的转义规则解读后含有控制字符、引号或反斜杠，"
    "或不是 UTF-8，systemd 不会运行它";
const char* const kNoDirectory =
    "[red]错误: 无法确定工作目录: 程序不是绝对路径，而本程序的当前目录已不存在";

std::string backslashAtEnd(const std::string& field) {
  return "[red]错误: " + field +
         "不能以反斜杠 \\ 结尾 (systemd 会把单元文件的下一行接到这一行后面)";
}

std::string describe(const ServiceConfig& c) {
  return "{" + c.Name + " | " + c.Description + " | " + c.User + " | " + c.Command + " | " +
         c.WorkingDirectory + "}";
}

struct SubmitCase {
  const char* what;
  std::string sudoUser{};
  std::optional<std::string> currentDirectory{};
  std::vector<std::pair<int, std::string>> edits{};  // field index, text typed into it
  std::string message{};
  std::optional<ServiceConfig> created{};
};

TEST_F(UiTest, SubmittingChecksCompletesAndCreates) {
  const std::optional<std::string> home = "/home/admin";
  const SubmitCase cases[] = {
      {.what = "untouched form", .sudoUser = "alice", .currentDirectory = home, .message = kEmpty},
      {.what = "name only",
       .sudoUser = "alice",
       .currentDirectory = home,
       .edits = {{0, "web"}},
       .message = kEmpty},
      {.what = "command only",
       .sudoUser = "alice",
       .currentDirectory = home,
       .edits = {{2, "/opt/web/run"}},
       .message = kEmpty},
      {.what = "name and command, user from SUDO_USER",
       .sudoUser = "alice",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "alice",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "no SUDO_USER runs as root",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "suffix kept",
       .currentDirectory = home,
       .edits = {{0, "web.service"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "suffix compared case-sensitively",
       .currentDirectory = home,
       .edits = {{0, "Web.SERVICE"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: Web.SERVICE.service",
       .created = ServiceConfig{.Name = "Web.SERVICE.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "suffix counts only at the end",
       .currentDirectory = home,
       .edits = {{0, "web.service.old"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service.old.service",
       .created = ServiceConfig{.Name = "web.service.old.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "blank name is not empty, but no unit name",
       .currentDirectory = home,
       .edits = {{0, "  "}, {2, "/bin/true"}},
       .message = kNameCharacters},
      {.what = "command without slash starts in the current directory",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "run",
                                .WorkingDirectory = "/home/admin"}},
      // No folder to start in: systemd refuses a working directory that is not absolute.
      {.what = "current directory gone",
       .currentDirectory = std::nullopt,
       .edits = {{0, "web"}, {2, "run"}},
       .message = kNoDirectory},
      {.what = "current directory gone, absolute program",
       .currentDirectory = std::nullopt,
       .edits = {{0, "web"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "only the program counts for the working directory",
       .currentDirectory = home,
       .edits = {{0, "app"}, {2, "/usr/bin/python3 /opt/app/server.py"}},
       .message = "[green]成功创建并启动: app.service",
       .created = ServiceConfig{.Name = "app.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/usr/bin/python3 /opt/app/server.py",
                                .WorkingDirectory = "/usr/bin"}},
      {.what = "an instance name",
       .currentDirectory = home,
       .edits = {{0, "getty@tty9"}, {2, "/x"}},
       .message = "[green]成功创建并启动: getty@tty9.service",
       .created = ServiceConfig{.Name = "getty@tty9.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "program in the root directory",
       .currentDirectory = home,
       .edits = {{0, "r"}, {2, "/run"}},
       .message = "[green]成功创建并启动: r.service",
       .created = ServiceConfig{.Name = "r.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/run",
                                .WorkingDirectory = "/"}},
      {.what = "every field edited",
       .sudoUser = "alice",
       .currentDirectory = home,
       .edits = {{0, "api"}, {1, "My API a=b # c"}, {2, "api --port 80"}, {3, "svc"}},
       .message = "[green]成功创建并启动: api.service",
       .created = ServiceConfig{.Name = "api.service",
                                .Description = "My API a=b # c",
                                .User = "svc",
                                .Command = "api --port 80",
                                .WorkingDirectory = "/home/admin"}},
      // systemd runs neither a relative path with a slash nor a user it refuses.
      {.what = "relative program path",
       .currentDirectory = home,
       .edits = {{0, "api"}, {2, "bin/api --port 80"}},
       .message = "[red]错误: 执行命令的程序必须是绝对路径，或不含 / 的程序名"},
      {.what = "user systemd refuses",
       .currentDirectory = home,
       .edits = {{0, "api"}, {2, "/x"}, {3, "a:b"}},
       .message = "[red]错误: 运行用户中不能有 \":\" 或 \"/\""},
      {.what = "description with a percent sign that begins no specifier",
       .currentDirectory = home,
       .edits = {{0, "api"}, {1, "a %K"}, {2, "/x"}},
       .message = "[red]错误: 描述中的 % 后面不是 systemd 认识的说明符 (百分号本身请写成 %%)"},
      // The name is no line of the file: a backslash at its end is part of the file's name.
      {.what = "name ending in a backslash",
       .currentDirectory = home,
       .edits = {{0, "x\\"}, {2, "/x"}},
       .message = "[green]成功创建并启动: x\\.service",
       .created = ServiceConfig{.Name = "x\\.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "description and user emptied",
       .sudoUser = "alice",
       .currentDirectory = home,
       .edits = {{0, "x"}, {1, ""}, {2, "/x"}, {3, ""}},
       .message = "[green]成功创建并启动: x.service",
       .created = ServiceConfig{.Name = "x.service",
                                .Description = "",
                                .User = "",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "hyphen inside the name",
       .currentDirectory = home,
       .edits = {{0, "x-y"}, {2, "/x"}},
       .message = "[green]成功创建并启动: x-y.service",
       .created = ServiceConfig{.Name = "x-y.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "slash in the name",
       .currentDirectory = home,
       .edits = {{0, "../evil"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "name ending in a slash",
       .currentDirectory = home,
       .edits = {{0, "x/"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "leading hyphen",
       .currentDirectory = home,
       .edits = {{0, "-now"}, {2, "/x"}},
       .message = kNameHyphen},
      // systemctl would read these as patterns and act on every unit that matches.
      {.what = "star",
       .currentDirectory = home,
       .edits = {{0, "web*"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "question mark",
       .currentDirectory = home,
       .edits = {{0, "app?"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "brackets",
       .currentDirectory = home,
       .edits = {{0, "w[12]"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "a template cannot be started",
       .currentDirectory = home,
       .edits = {{0, "x@"}, {2, "/x"}},
       .message = kNameTemplate},
      {.what = "a template with its suffix",
       .currentDirectory = home,
       .edits = {{0, "x@.service"}, {2, "/x"}},
       .message = kNameTemplate},
      {.what = "nothing before the @",
       .currentDirectory = home,
       .edits = {{0, "@foo"}, {2, "/x"}},
       .message = "[red]错误: 服务名称不能以 \"@\" 开头，也不能只有 .service"},
      {.what = "longer than systemd allows",
       .currentDirectory = home,
       .edits = {{0, std::string(248, 'a')}, {2, "/x"}},
       .message = "[red]错误: 服务名称加上 .service 不能超过 255 字节"},
      {.what = "empty check comes first",
       .currentDirectory = home,
       .edits = {{0, "-now"}},
       .message = kEmpty},
      // systemd joins the line after one that ends in a backslash to it.
      {.what = "command ending in a backslash",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "/bin/sleep 1000 \\"}},
       .message = backslashAtEnd("执行命令")},
      {.what = "description ending in a backslash",
       .currentDirectory = home,
       .edits = {{0, "web"}, {1, "Web \\"}, {2, "/x"}},
       .message = backslashAtEnd("描述")},
      {.what = "user ending in a backslash",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "/x"}, {3, "root\\"}},
       .message = backslashAtEnd("运行用户")},
      {.what = "backslashes elsewhere stay as typed",
       .currentDirectory = home,
       .edits = {{0, "web"}, {1, "a\\b"}, {2, "/x a\\\\ b"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "a\\b",
                                .User = "root",
                                .Command = "/x a\\\\ b",
                                .WorkingDirectory = "/"}},
      {.what = "an escape systemd does not know",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "/x a\\ b"}},
       .message = "[red]错误: 执行命令中的反斜杠后面不是 systemd 认识的转义序列 (如 \\q、\\ "
                  "加空格；反斜杠本身请写成 \\\\，空格请用引号或 \\s)"},
      // The program as systemd unquotes and unescapes it.
      {.what = "escaped blank in the program",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "/opt/my\\x20app/run --x"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/my\\x20app/run --x",
                                .WorkingDirectory = "/opt/my app"}},
      {.what = "escaped line feed in the program",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "/opt/a\\nb/run"}},
       .message = kUnsafeProgram},
      {.what = "unclosed quote",
       .currentDirectory = home,
       .edits = {{0, "web"}, {2, "\"/opt/a/run"}},
       .message = kUnclosedQuote},
      {.what = "current directory with a line feed",
       .currentDirectory = std::string("/tmp/a\nb"),
       .edits = {{0, "web"}, {2, "run"}},
       .message = "[red]错误: 工作目录 (程序所在的目录) 含有控制字符或非字符"},
  };
  for (const SubmitCase& c : cases) {
    SCOPED_TRACE(c.what);
    sudoUser = c.sudoUser;
    currentDirectory = c.currentDirectory;
    start({});
    systemd.clearRecord();
    click(*widgets().btnAdd);
    ASSERT_NE(form(), nullptr);
    for (const auto& [index, text] : c.edits) fillField(index, text);
    submitForm();

    const std::vector<ServiceConfig> created = systemd.created();
    if (c.created) {
      ASSERT_EQ(created.size(), 1u);
      EXPECT_EQ(describe(created[0]), describe(*c.created));
      EXPECT_NE(std::find(shown.begin(), shown.end(), c.message), shown.end()) << c.message;
      EXPECT_EQ(info(), "正在加载数据...");  // the rebuilt list holds the new unit
      EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
      EXPECT_EQ(app().focus(), widgets().list.get());
    } else {
      EXPECT_TRUE(created.empty()) << describe(created.at(0));
      EXPECT_EQ(info(), c.message);
      EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
      EXPECT_EQ(app().focus(), form().get());
    }
  }
}

TEST_F(UiTest, SuccessShowsTheMessageThenRefreshesAndCloses) {
  start({"b.service"});
  settle();
  shown.clear();
  systemd.clearRecord();
  openFormForWeb();
  submitForm();

  EXPECT_EQ(shown,
            (std::vector<std::string>{"[aqua]正在执行: systemctl start web.service",
                                      "[green]成功创建并启动: web.service", "正在加载数据..."}));
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"b.service", "web.service"}));
  EXPECT_EQ(widgets().list->currentItem(), 0);
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), widgets().list.get());
  settle();
  EXPECT_EQ(info(), shownDetails("details of b.service"));
  EXPECT_EQ(systemd.calls(),
            (std::vector<std::string>{"create web.service", "list", "query b.service"}));
}

TEST_F(UiTest, CreationFailureKeepsTheFormForAnotherTry) {
  start({"a.service"});
  settle();
  systemd.clearRecord();
  systemd.setCreateError("exit status 3");
  openFormForWeb();
  submitForm();

  EXPECT_EQ(info(), "[red]创建失败: exit status 3");
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  EXPECT_EQ(form()->field(0).text(), "web");
  EXPECT_EQ(form()->field(2).text(), "/opt/web/run");
  // The unit is written: listed, and no query replaces the message.
  EXPECT_EQ(systemd.calls(), (std::vector<std::string>{"create web.service", "list"}));

  systemd.setCreateError(std::nullopt);
  submitForm();
  const auto created = systemd.created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1].Name, "web.service");
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
}

// A unit that did not come up stays written and enabled: the list shows it below the form, while
// the red line and the entry the user was on stay.
TEST_F(UiTest, AFailedCreationThatWroteTheUnitListsItBelowTheForm) {
  using Kind = unit::CreateOutcome::Kind;
  const struct {
    unit::CreateOutcome outcome;
    std::vector<std::string> listed;
  } cases[] = {
      {{.kind = Kind::StartFailed, .error = unit::Error{"exit status 1"}},
       {"a.service", "b.service", "c.service"}},
      {{.kind = Kind::NotRunning,
        .failure = unit::UnitFailure{.result = "exit-code", .activeState = "failed"}},
       {"a.service", "b.service", "c.service"}},
      {{.kind = Kind::WriteFailed, .error = unit::Error{"open /x: read-only file system"}},
       {"a.service", "c.service"}},
      {{.kind = Kind::Refused,
        .refusal = unit::CreateRefusal{unit::CreateRefusal::Reason::NoSystemctl, {}, "x"}},
       {"a.service", "c.service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.listed));
    start({"a.service", "c.service"});
    settle();
    press(KeyCode::Down);  // on c.service, which the new unit comes before
    settle();
    systemd.clearRecord();
    systemd.setCreateOutcome(c.outcome);
    click(*widgets().btnAdd);
    fillField(0, "b");
    fillField(2, "/opt/b/run");
    submitForm();
    const std::string message = info();
    ASSERT_TRUE(message.starts_with("[red]")) << message;

    const bool written = c.listed.size() == 3;
    EXPECT_EQ(listEntries(), c.listed);
    EXPECT_EQ(widgets().list->itemText(widgets().list->currentItem()), "c.service");
    EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
    EXPECT_EQ(app().focus(), form().get());
    settle();
    EXPECT_EQ(info(), message);
    EXPECT_EQ(systemd.calls(), written ? (std::vector<std::string>{"create b.service", "list"})
                                       : std::vector<std::string>{"create b.service"});
    // The list as drawn: the new entry in its place, the kept one highlighted.
    EXPECT_EQ(locate(frame(), "b.service").found(), written) << frame().toString();
    const Found current = locate(frame(), "c.service");
    ASSERT_TRUE(current.found()) << frame().toString();
    EXPECT_EQ(current.y, written ? 3 : 2);
    EXPECT_EQ(frame().at(current.x, current.y).style.bg, palette::white);

    // Cancelled: the unit on the machine is still in the list, the message still in the pane.
    clickText("取消返回");
    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    EXPECT_EQ(listEntries(), c.listed);
    EXPECT_EQ(info(), message);
  }
}

TEST_F(UiTest, EachCreationOutcomeSaysWhatBecameOfTheService) {
  using Kind = unit::CreateOutcome::Kind;
  using Reason = unit::CreateRefusal::Reason;
  const struct {
    unit::CreateOutcome outcome;
    std::string message;
    bool formStays;
  } cases[] = {
      {{.kind = Kind::Restarted}, "[green]成功更新并重启 (新的定义已生效): web.service", false},
      {{.kind = Kind::NotRunning,
        .failure =
            unit::UnitFailure{.mainCode = unit::UnitFailure::MainCode::Exited, .mainStatus = 203}},
       "[red]创建失败: 服务没有保持运行: 203/EXEC 程序无法执行；单元已写入并启用",
       true},
      {{.kind = Kind::Refused,
        .refusal =
            unit::CreateRefusal{
                Reason::Field, {unit::ConfigField::User, unit::ConfigProblem::UnknownUser}, ""}},
       "[red]错误: 运行用户在本机不存在 (systemd 无法以这个用户启动服务)",
       true},
      {{.kind = Kind::Refused,
        .refusal = unit::CreateRefusal{Reason::NameInUse, {}, "/lib/systemd/system/web.service"}},
       "[red]错误: 这个名称已被 systemd 的单元占用 (/lib/systemd/system/web.service)，"
       "新文件会取代它；未做任何更改",
       true},
      {{.kind = Kind::Refused,
        .refusal = unit::CreateRefusal{Reason::NoSystemctl,
                                       {},
                                       "exec: \"systemctl\": executable file not found in $PATH"}},
       "[red]创建失败: 无法运行 systemctl (exec: \"systemctl\": executable file not found in "
       "$PATH)；未做任何更改",
       true},
      {{.kind = Kind::WriteFailed,
        .error = unit::Error{"open /etc/systemd/system/web.service: read-only file system"}},
       "[red]创建失败: open /etc/systemd/system/web.service: read-only file system",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    start({"a.service"});
    settle();
    systemd.setCreateOutcome(c.outcome);
    openFormForWeb();
    submitForm();
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.message), shown.end())
        << ::testing::PrintToString(shown);
    if (c.formStays) {
      EXPECT_EQ(info(), c.message);
      EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
      EXPECT_EQ(form()->field(2).text(), "/opt/web/run");
    } else {
      EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    }
  }
}

// What a creation found it must not do, or found besides, each said in lines that can be read
// whole above the form at 80x24 (three rows of 38 cells).
TEST_F(UiTest, EachThingACreationCheckedIsSaidInLinesThatFitAboveTheForm) {
  using Kind = unit::CreateOutcome::Kind;
  using Reason = unit::CreateRefusal::Reason;
  auto refusal = [](Reason reason, std::string detail, std::string setting = {}) {
    unit::CreateRefusal refused{reason, {}, std::move(detail)};
    refused.setting = std::move(setting);
    return unit::CreateOutcome{.kind = Kind::Refused, .refusal = refused};
  };
  auto field = [](unit::ConfigField which, unit::ConfigProblem problem) {
    return unit::CreateOutcome{.kind = Kind::Refused,
                               .refusal = unit::CreateRefusal{Reason::Field, {which, problem}, ""}};
  };
  const struct {
    unit::CreateOutcome outcome;
    std::string message;
    bool formStays;
    int listReads;  // after the one at start
  } cases[] = {
      {refusal(Reason::DropInChanges, "/etc/systemd/system/web.service.d/override.conf", "User"),
       "[red]错误: /etc/systemd/system/web.service.d/override.conf 改了 User=；已撤回", true, 0},
      {refusal(Reason::DropInChanges, "/run/systemd/system/web.service.d/second.conf"),
       "[red]错误: /run/systemd/system/web.service.d/second.conf 使单元无法加载；已撤回", true, 0},
      {refusal(Reason::AppearedSinceListed, ""),
       "[red]错误: 这个单元文件是列表读取之后才出现的，未覆盖；列表已重新读取", true, 1},
      {refusal(Reason::ChangedSinceListed, ""),
       "[red]错误: 这个单元文件在列表读取之后被改动过，未覆盖；列表已重新读取", true, 1},
      {refusal(Reason::ConflictsWithRunning, "ntp-partner.service"),
       "[red]错误: 启动它会停止正在运行的 ntp-partner.service (Conflicts=)；未做任何更改", true, 0},
      {refusal(Reason::AnotherSessionActing, ""),
       "[red]错误: 另一个会话正在创建或删除单元，请稍后再试；未做任何更改", true, 0},
      {{.kind = Kind::Interrupted,
        .done = {unit::CreationStep::Written, unit::CreationStep::Reloaded},
        .previousKept = true},
       "[red]创建已中断：单元文件已写入，未启用；原文件已保留，下次创建或删除这个单元时先恢复它",
       true,
       1},
      {{.kind = Kind::Refused,
        .refusal = unit::CreateRefusal{Reason::DropInChanges,
                                       {},
                                       "/etc/systemd/system/web.service.d/override.conf",
                                       "User"},
        .restoredPrevious = true},
       "[red]错误: /etc/systemd/system/web.service.d/override.conf 改了 User=；已撤回\n"
       "[yellow]注意: 已先恢复上次中断的创建所替换的原文件",
       true,
       0},
      {refusal(Reason::NoAnswer, "no answer within 3s"),
       "[red]创建失败: systemd 没有响应 (no answer within 3s)；未做任何更改", true, 0},
      {field(unit::ConfigField::Name, unit::ConfigProblem::HiddenName),
       "[red]错误: 服务名称不能以 \".\" 开头 (systemctl enable 会跳过它，开机后不会启动)", true, 0},
      {field(unit::ConfigField::User, unit::ConfigProblem::DynamicUser),
       "[red]错误: 运行用户的 UID 在 systemd 的动态用户范围 (61184–65519) 内，其单元停止后会被收回",
       true, 0},
      {{.kind = Kind::Started,
        .notEnabled = "disabled",
        .reloadApplied = {"ok7.service", "web7.service"},
        .brokenByReload = {"web7.service"}},
       "[green]成功创建并启动: web.service\n"
       "[yellow]未启用 (disabled)，开机不会启动\n"
       "[yellow]重新加载也使以下单元的改动生效: ok7.service web7.service\n"
       "[red]重新加载后失效: web7.service",
       false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    start({"a.service"});
    settle();
    systemd.setCreateOutcome(c.outcome);
    openFormForWeb();
    const std::vector<std::string> before = systemd.calls();
    const auto listsBefore = std::count(before.begin(), before.end(), "list");
    submitForm();
    settle();
    EXPECT_EQ(info(), c.message);
    const auto calls = systemd.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "list") - listsBefore, c.listReads);
    EXPECT_EQ(pageNames(), c.formStays ? (std::vector<std::string>{"main", "form"})
                                       : std::vector<std::string>{"main"});
    std::istringstream lines(c.message);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(screen::textWidth(tui::stripMarkup(line)), 3 * 38) << line;
    }
  }
}

TEST_F(UiTest, CancelClosesTheFormAndLeavesTheDetailsAlone) {
  start({"a.service"});
  settle();
  shown.clear();
  openFormForWeb();
  clickText("取消返回");

  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), widgets().list.get());
  EXPECT_EQ(info(), shownDetails("details of a.service"));
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(systemd.created().empty());
}

TEST_F(UiTest, EscapeReturnsToTheFirstFieldAndKeepsTheInput) {
  start({});
  click(*widgets().btnAdd);
  fillField(2, "/bin/x");
  press(KeyCode::Escape);
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  EXPECT_EQ(form()->focusedElement(), 0);
  EXPECT_EQ(form()->field(2).text(), "/bin/x");
  type("n");
  EXPECT_EQ(form()->field(0).text(), "n");
}

TEST_F(UiTest, APasteTooLongForAFieldIsCutAndSaysSo) {
  const std::string cutLine = "[red]错误: 粘贴的文本超过 4096 字节，多余部分已丢弃";
  start({});
  click(*widgets().btnAdd);
  fillField(0, "web");
  form()->setFocusedElement(2);
  send(screen::Paste{"/bin/" + std::string(40, 'x')});  // fits: no word about it
  EXPECT_EQ(std::find(shown.begin(), shown.end(), cutLine), shown.end());
  ctrl('u');

  // Two bytes of "中" lie within the limit, the third beyond it: the character goes whole.
  const std::string pasted = "/bin/x " + std::string(4087, 'x') + "中[red]rest\n";
  send(screen::Paste{pasted});
  EXPECT_EQ(info(), cutLine);
  EXPECT_EQ(form()->field(2).text(), pasted.substr(0, 4094));
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  EXPECT_EQ(app().focus(), form().get());

  submitForm();
  ASSERT_EQ(systemd.created().size(), 1u);
  EXPECT_EQ(systemd.created()[0].Command, pasted.substr(0, 4094));
}

TEST_F(UiTest, FormLooksAsDesignedAt80x24) {
  sudoUser = "alice";
  start({"a.service"});
  click(*widgets().btnAdd);
  const screen::CellGrid& f = frame();
  // Box 60 x 13 at column 10, its bottom on the panes' bottom line, row 22: the nine rows of the
  // details pane above it are left to the messages. Title left-aligned after the corner.
  EXPECT_EQ(form()->boxRect(), (screen::Rect{10, 10, 60, 13}));
  EXPECT_EQ(f.at(10, 10).text, "╔");
  EXPECT_EQ(f.at(69, 22).text, "╝");
  EXPECT_EQ(locate(f, " 新建服务 ").x, 11);
  EXPECT_EQ(locate(f, " 新建服务 ").y, 10);

  struct Row {
    const char* label;
    int y;
    const char* text;
  };
  for (const Row& r : {Row{"服务名称", 12, ""}, Row{"描述", 14, "Tolvane Service"},
                       Row{"执行命令 (绝对路径)", 16, ""}, Row{"运行用户", 18, "alice"}}) {
    SCOPED_TRACE(r.label);
    const Found label = locate(f, r.label);
    EXPECT_EQ(label.x, 12);
    EXPECT_EQ(label.y, r.y);
    EXPECT_EQ(f.at(12, r.y).style.fg, palette::yellow);
    // Every field is a blue bar; the focused one (the first) is marked for terminals without
    // colours.
    EXPECT_EQ(f.at(32, r.y).style.bg, palette::blue);
    EXPECT_EQ((f.at(32, r.y).style.attrs & screen::attr::highlight) != 0, r.y == 12);
    if (*r.text != '\0') {
      EXPECT_EQ(locate(f, r.text).x, 32);
    }
  }
  EXPECT_EQ(locate(f, "提交创建").y, 20);
  EXPECT_EQ(locate(f, "取消返回").y, 20);
  // The main screen stays visible around the box.
  EXPECT_TRUE(locate(f, " 服务列表 (点击选择) ").found());
  EXPECT_TRUE(locate(f, "[ 退出程序 ]").found());
}

}  // namespace
}  // namespace ui_testing

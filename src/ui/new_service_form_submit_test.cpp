// Submitting the new-service form: what its checks refuse, and how it completes what it creates
// (the name's suffix, the user, the working directory) from what was typed.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui_test_fixture.h"

namespace ui_testing {
namespace {

using unit::ServiceConfig;

const std::optional<std::string> kHome = "/home/admin";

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

/// Starts the tool, opens the form, types `c.edits` and submits: either the unit is created as
/// `c.created` says, the message shown and the form closed, or nothing is created and the form
/// stays open with `c.message`.
void expectSubmitting(UiTest& t, const SubmitCase& c) {
  SCOPED_TRACE(c.what);
  t.sudoUser = c.sudoUser;
  t.currentDirectory = c.currentDirectory;
  t.start({});
  t.systemd.clearRecord();
  t.click(*t.widgets().btnAdd);
  ASSERT_NE(t.form(), nullptr);
  for (const auto& [index, text] : c.edits) t.fillField(index, text);
  t.submitForm();

  const std::vector<ServiceConfig> created = t.systemd.created();
  if (c.created) {
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(describe(created[0]), describe(*c.created));
    EXPECT_NE(std::find(t.shown.begin(), t.shown.end(), c.message), t.shown.end()) << c.message;
    EXPECT_EQ(t.info(), "正在加载数据...");  // the rebuilt list holds the new unit
    EXPECT_EQ(t.pageNames(), std::vector<std::string>{"main"});
    EXPECT_EQ(t.app().focus(), t.widgets().list.get());
  } else {
    EXPECT_TRUE(created.empty()) << describe(created.at(0));
    EXPECT_EQ(t.info(), c.message);
    EXPECT_EQ(t.pageNames(), (std::vector<std::string>{"main", "form"}));
    EXPECT_EQ(t.app().focus(), t.form().get());
  }
}

TEST_F(UiTest, SubmittingCompletesTheNameTheSuffixAndTheUser) {
  const SubmitCase cases[] = {
      {.what = "untouched form", .sudoUser = "alice", .currentDirectory = kHome, .message = kEmpty},
      {.what = "name only",
       .sudoUser = "alice",
       .currentDirectory = kHome,
       .edits = {{0, "web"}},
       .message = kEmpty},
      {.what = "command only",
       .sudoUser = "alice",
       .currentDirectory = kHome,
       .edits = {{2, "/opt/web/run"}},
       .message = kEmpty},
      {.what = "name and command, user from SUDO_USER",
       .sudoUser = "alice",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "alice",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "no SUDO_USER runs as root",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "suffix kept",
       .currentDirectory = kHome,
       .edits = {{0, "web.service"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "suffix compared case-sensitively",
       .currentDirectory = kHome,
       .edits = {{0, "Web.SERVICE"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: Web.SERVICE.service",
       .created = ServiceConfig{.Name = "Web.SERVICE.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "suffix counts only at the end",
       .currentDirectory = kHome,
       .edits = {{0, "web.service.old"}, {2, "/opt/web/run"}},
       .message = "[green]成功创建并启动: web.service.old.service",
       .created = ServiceConfig{.Name = "web.service.old.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/web/run",
                                .WorkingDirectory = "/opt/web"}},
      {.what = "blank name is not empty, but no unit name",
       .currentDirectory = kHome,
       .edits = {{0, "  "}, {2, "/bin/true"}},
       .message = kNameCharacters},
      {.what = "command without slash starts in the current directory",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "run"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "run",
                                .WorkingDirectory = "/home/admin"}},
  };
  for (const SubmitCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectSubmitting(*this, c));
}

TEST_F(UiTest, SubmittingChoosesTheWorkingDirectoryByTheProgram) {
  const SubmitCase cases[] = {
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
       .currentDirectory = kHome,
       .edits = {{0, "app"}, {2, "/usr/bin/python3 /opt/app/server.py"}},
       .message = "[green]成功创建并启动: app.service",
       .created = ServiceConfig{.Name = "app.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/usr/bin/python3 /opt/app/server.py",
                                .WorkingDirectory = "/usr/bin"}},
      {.what = "an instance name",
       .currentDirectory = kHome,
       .edits = {{0, "getty@tty9"}, {2, "/x"}},
       .message = "[green]成功创建并启动: getty@tty9.service",
       .created = ServiceConfig{.Name = "getty@tty9.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "program in the root directory",
       .currentDirectory = kHome,
       .edits = {{0, "r"}, {2, "/run"}},
       .message = "[green]成功创建并启动: r.service",
       .created = ServiceConfig{.Name = "r.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/run",
                                .WorkingDirectory = "/"}},
      {.what = "every field edited",
       .sudoUser = "alice",
       .currentDirectory = kHome,
       .edits = {{0, "api"}, {1, "My API a=b # c"}, {2, "api --port 80"}, {3, "svc"}},
       .message = "[green]成功创建并启动: api.service",
       .created = ServiceConfig{.Name = "api.service",
                                .Description = "My API a=b # c",
                                .User = "svc",
                                .Command = "api --port 80",
                                .WorkingDirectory = "/home/admin"}},
  };
  for (const SubmitCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectSubmitting(*this, c));
}

TEST_F(UiTest, SubmittingRefusesWhatSystemdWouldNotRunAndKeepsTheNameAsTyped) {
  const SubmitCase cases[] = {
      // systemd runs neither a relative path with a slash nor a user it refuses.
      {.what = "relative program path",
       .currentDirectory = kHome,
       .edits = {{0, "api"}, {2, "bin/api --port 80"}},
       .message = "[red]错误: 执行命令的程序必须是绝对路径，或不含 / 的程序名"},
      {.what = "user systemd refuses",
       .currentDirectory = kHome,
       .edits = {{0, "api"}, {2, "/x"}, {3, "a:b"}},
       .message = "[red]错误: 运行用户中不能有 \":\" 或 \"/\""},
      {.what = "description with a percent sign that begins no specifier",
       .currentDirectory = kHome,
       .edits = {{0, "api"}, {1, "a %K"}, {2, "/x"}},
       .message = "[red]错误: 描述中的 % 后面不是 systemd 认识的说明符 (百分号本身请写成 %%)"},
      // The name is no line of the file: a backslash at its end is part of the file's name.
      {.what = "name ending in a backslash",
       .currentDirectory = kHome,
       .edits = {{0, "x\\"}, {2, "/x"}},
       .message = "[green]成功创建并启动: x\\.service",
       .created = ServiceConfig{.Name = "x\\.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "description and user emptied",
       .sudoUser = "alice",
       .currentDirectory = kHome,
       .edits = {{0, "x"}, {1, ""}, {2, "/x"}, {3, ""}},
       .message = "[green]成功创建并启动: x.service",
       .created = ServiceConfig{.Name = "x.service",
                                .Description = "",
                                .User = "",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "hyphen inside the name",
       .currentDirectory = kHome,
       .edits = {{0, "x-y"}, {2, "/x"}},
       .message = "[green]成功创建并启动: x-y.service",
       .created = ServiceConfig{.Name = "x-y.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/x",
                                .WorkingDirectory = "/"}},
      {.what = "slash in the name",
       .currentDirectory = kHome,
       .edits = {{0, "../evil"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "name ending in a slash",
       .currentDirectory = kHome,
       .edits = {{0, "x/"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "leading hyphen",
       .currentDirectory = kHome,
       .edits = {{0, "-now"}, {2, "/x"}},
       .message = kNameHyphen},
  };
  for (const SubmitCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectSubmitting(*this, c));
}

TEST_F(UiTest, SubmittingRefusesNamesSystemctlWouldReadAsPatternsOrTemplates) {
  const SubmitCase cases[] = {
      // systemctl would read these as patterns and act on every unit that matches.
      {.what = "star",
       .currentDirectory = kHome,
       .edits = {{0, "web*"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "question mark",
       .currentDirectory = kHome,
       .edits = {{0, "app?"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "brackets",
       .currentDirectory = kHome,
       .edits = {{0, "w[12]"}, {2, "/x"}},
       .message = kNameCharacters},
      {.what = "a template cannot be started",
       .currentDirectory = kHome,
       .edits = {{0, "x@"}, {2, "/x"}},
       .message = kNameTemplate},
      {.what = "a template with its suffix",
       .currentDirectory = kHome,
       .edits = {{0, "x@.service"}, {2, "/x"}},
       .message = kNameTemplate},
      {.what = "nothing before the @",
       .currentDirectory = kHome,
       .edits = {{0, "@foo"}, {2, "/x"}},
       .message = "[red]错误: 服务名称不能以 \"@\" 开头，也不能只有 .service"},
      {.what = "longer than systemd allows",
       .currentDirectory = kHome,
       .edits = {{0, std::string(248, 'a')}, {2, "/x"}},
       .message = "[red]错误: 服务名称加上 .service 不能超过 255 字节"},
      {.what = "empty check comes first",
       .currentDirectory = kHome,
       .edits = {{0, "-now"}},
       .message = kEmpty},
  };
  for (const SubmitCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectSubmitting(*this, c));
}

TEST_F(UiTest, SubmittingReadsBackslashesAndQuotesAsSystemdDoes) {
  const SubmitCase cases[] = {
      // systemd joins the line after one that ends in a backslash to it.
      {.what = "command ending in a backslash",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "/bin/sleep 1000 \\"}},
       .message = backslashAtEnd("执行命令")},
      {.what = "description ending in a backslash",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {1, "Web \\"}, {2, "/x"}},
       .message = backslashAtEnd("描述")},
      {.what = "user ending in a backslash",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "/x"}, {3, "root\\"}},
       .message = backslashAtEnd("运行用户")},
      {.what = "backslashes elsewhere stay as typed",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {1, "a\\b"}, {2, "/x a\\\\ b"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "a\\b",
                                .User = "root",
                                .Command = "/x a\\\\ b",
                                .WorkingDirectory = "/"}},
      {.what = "an escape systemd does not know",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "/x a\\ b"}},
       .message = "[red]错误: 执行命令中的反斜杠后面不是 systemd 认识的转义序列 (如 \\q、\\ "
                  "加空格；反斜杠本身请写成 \\\\，空格请用引号或 \\s)"},
      // The program as systemd unquotes and unescapes it.
      {.what = "escaped blank in the program",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "/opt/my\\x20app/run --x"}},
       .message = "[green]成功创建并启动: web.service",
       .created = ServiceConfig{.Name = "web.service",
                                .Description = "Tolvane Service",
                                .User = "root",
                                .Command = "/opt/my\\x20app/run --x",
                                .WorkingDirectory = "/opt/my app"}},
      {.what = "escaped line feed in the program",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "/opt/a\\nb/run"}},
       .message = kUnsafeProgram},
      {.what = "unclosed quote",
       .currentDirectory = kHome,
       .edits = {{0, "web"}, {2, "\"/opt/a/run"}},
       .message = kUnclosedQuote},
      {.what = "current directory with a line feed",
       .currentDirectory = std::string("/tmp/a\nb"),
       .edits = {{0, "web"}, {2, "run"}},
       .message = "[red]错误: 工作目录 (程序所在的目录) 含有控制字符或非字符"},
  };
  for (const SubmitCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectSubmitting(*this, c));
}
}  // namespace
}  // namespace ui_testing

// The whole tool against a real systemd: the binary runs inside the container under a
// pseudo-terminal, and the screen is read as the user would see it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "container.h"
#include "harness.h"
#include "main_screen.h"

namespace systemtest {
namespace {

using e2e::Key;
using e2e::listShows;
using e2e::TerminalSession;

const std::string unitDir = "/etc/systemd/system/";

// The service units the tool should list, as the container's shell sees its unit folder:
// names ending in .service that are not folders (links count), in byte order.
std::vector<std::string> expectedListing() {
  RunResult r = shellInContainer(
      "cd " + unitDir +
      " && for f in *.service; do if [ -L \"$f\" ] || { [ -e \"$f\" ] && [ ! -d \"$f\" ]; }; "
      "then echo \"$f\"; fi; done | LC_ALL=C sort");
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = r.output.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(r.output.substr(start, end - start));
  return names;
}

std::string mainPid(const std::string& name) {
  return runInContainer({"systemctl", "show", "--property=MainPID", "--value", name}).output;
}

class UiAgainstSystemd : public ContainerTest {
 protected:
  /// The tool inside the container, on a terminal wide enough for systemd's long lines.
  std::unique_ptr<TerminalSession> startTool(int rows = 40, int cols = 160) {
    e2e::SpawnOptions o;
    o.argv = {"/usr/bin/nsenter",
              "-t",
              std::to_string(containerLeader()),
              "-a",
              "env",
              "-i",
              "TERM=xterm-256color",
              "LANG=C.UTF-8",
              "COLORTERM=truecolor",
              "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
              e2e::tolvaneBinary()};
    o.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    o.rows = rows;
    o.cols = cols;
    o.workingDirectory = "/";
    return std::make_unique<TerminalSession>(o);
  }

  /// Selects `name` by clicking its row and opens the delete dialog for it.
  void openDeleteDialogFor(TerminalSession& t, const std::string& name) {
    ASSERT_TRUE(t.waitFor([&] { return listShows(t, name); }, name + " listed"));
    const auto row = t.find(name);
    ASSERT_TRUE(row.has_value()) << t.dump();
    t.click(*row);
    t.click(e2e::MainLayout(t).buttonCentre(1));
    ASSERT_TRUE(t.waitForText("确定删除"));
    // The dialog names the unit it deletes, inside its frame on the line after its question.
    const auto question = t.find("确定要停止并");
    ASSERT_TRUE(question.has_value()) << t.dump();
    const std::string line = t.rowText(question->row + 1);
    const std::size_t frame = line.find("║");
    ASSERT_NE(frame, std::string::npos) << t.dump();
    ASSERT_NE(line.find(name, frame), std::string::npos) << t.dump();
  }
};

TEST_F(UiAgainstSystemd, FirstScreenListsTheContainersServiceUnitsAndARealStatus) {
  const std::string name = "tolvane-ui-listed.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(shellInContainer("printf '[Unit]\\nDescription=listed by the tool\\n[Service]\\n"
                             "ExecStart=/bin/sleep infinity\\n' > " +
                             unitDir + name + " && systemctl daemon-reload")
                .exitCode,
            0);
  std::vector<std::string> expected = expectedListing();
  ASSERT_NE(std::find(expected.begin(), expected.end(), name), expected.end());

  auto t = startTool();
  ASSERT_TRUE(t->waitForText(e2e::listTitle));
  const size_t shown = std::min<size_t>(expected.size(), static_cast<size_t>(t->rows() - 3));
  expected.resize(shown);
  ASSERT_TRUE(e2e::waitForListEntries(*t, expected));
  // The first entry's status as systemd prints it; for a template (testing's first entry is
  // autovt@.service) the line that says it is one.
  ASSERT_TRUE(e2e::waitForDetails(*t, e2e::journalHeading));
  const std::string details = e2e::detailsText(*t);
  EXPECT_NE(details.find(e2e::statusHeading), std::string::npos);
  EXPECT_TRUE(details.find("Loaded:") != std::string::npos ||
              (expected.front().ends_with("@.service") &&
               details.find("这是模板单元") != std::string::npos))
      << details;

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
  EXPECT_FALSE(t->altScreen());
}

TEST_F(UiAgainstSystemd, CreatesAServiceShowsItsJournalAndDeletesIt) {
  const std::string name = "tolvane-ui-tick.service";
  cleanUpAfterwards(name);
  auto t = startTool();
  ASSERT_TRUE(t->waitForText(e2e::listTitle));

  // Create it through the form.
  t->click(e2e::MainLayout(*t).buttonCentre(0));
  ASSERT_TRUE(t->waitForText(" 新建服务 "));
  t->send("tolvane-ui-tick");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send("/bin/sh -c \"while true; do echo tick; sleep 1; done\"");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitFor([&] { return listShows(*t, name); }, name + " listed"));
  ASSERT_TRUE(t->waitForNoText(" 新建服务 "));
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");

  // Move to it, and pick it again until its journal has a line of its own output.
  auto row = t->find(name);
  ASSERT_TRUE(row.has_value()) << t->dump();
  t->click(*row);
  auto journalHasTick = [&] {
    std::string text = e2e::detailsText(*t);
    size_t journal = text.find(e2e::journalHeading);
    return journal != std::string::npos && text.find("]: tick", journal) != std::string::npos;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!journalHasTick() && std::chrono::steady_clock::now() < deadline) {
    t->settle(std::chrono::milliseconds(1000));
    if (!journalHasTick()) t->key(Key::Enter);
  }
  ASSERT_TRUE(journalHasTick()) << t->dump();
  EXPECT_NE(e2e::detailsText(*t).find(name), std::string::npos);
  EXPECT_NE(e2e::detailsText(*t).find("active (running)"), std::string::npos) << t->dump();

  // Delete it through the dialog: Enter confirms.
  t->click(e2e::MainLayout(*t).buttonCentre(1));
  ASSERT_TRUE(t->waitForText("确定删除"));
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitFor([&] { return !listShows(*t, name); }, name + " gone from the list"));
  EXPECT_NE(runInContainer({"test", "-e", unitDir + name}).exitCode, 0);
  EXPECT_NE(runInContainer({"test", "-L", unitDir + "multi-user.target.wants/" + name}).exitCode,
            0);
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "inactive\n");

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
}

// An alias is a link in the unit folder that systemctl resolves to the unit it names. Deleting
// the alias entry must not stop or disable that unit: only the link goes.
TEST_F(UiAgainstSystemd, DeletingAnAliasRemovesTheLinkAndLeavesTheRealUnitRunningAndEnabled) {
  const std::string real = "tolvane-real.service";
  const std::string alias = "tolvane-alias.service";
  cleanUpAfterwards(real);
  cleanUpAfterwards(alias);
  ASSERT_EQ(shellInContainer("printf '[Unit]\\nDescription=unit behind an alias\\n[Service]\\n"
                             "ExecStart=/bin/sleep infinity\\n[Install]\\n"
                             "WantedBy=multi-user.target\\nAlias=" +
                             alias + "\\n' > " + unitDir + real +
                             " && systemctl daemon-reload && systemctl enable --now " + real)
                .exitCode,
            0);
  ASSERT_EQ(runInContainer({"readlink", unitDir + alias}).output, unitDir + real + "\n");
  ASSERT_EQ(runInContainer({"systemctl", "is-active", real}).output, "active\n");
  const std::string pid = mainPid(real);

  auto t = startTool();
  ASSERT_TRUE(t->waitForText(e2e::listTitle));
  ASSERT_NO_FATAL_FAILURE(openDeleteDialogFor(*t, alias));
  t->key(Key::Enter);

  ASSERT_TRUE(t->waitFor([&] { return !listShows(*t, alias); }, alias + " gone from the list"));
  EXPECT_TRUE(listShows(*t, real)) << t->dump();
  EXPECT_NE(runInContainer({"test", "-L", unitDir + alias}).exitCode, 0);
  EXPECT_EQ(runInContainer({"test", "-f", unitDir + real}).exitCode, 0);
  EXPECT_EQ(runInContainer({"systemctl", "is-active", real}).output, "active\n");
  EXPECT_EQ(mainPid(real), pid) << "the unit was restarted";
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", real}).output, "enabled\n");
  EXPECT_EQ(runInContainer({"test", "-L", unitDir + "multi-user.target.wants/" + real}).exitCode,
            0);
  // After the daemon-reload the alias name no longer leads to the unit.
  EXPECT_EQ(runInContainer({"systemctl", "is-active", alias}).output, "inactive\n");
  // Every frame the tool drew, however briefly: no call stopped or disabled anything (the calls
  // were the probe of systemd, a show, and the reload; a quick one may be drawn over at once).
  const std::string& drawn = t->terminalOutput();
  EXPECT_NE(drawn.find("正在执行: systemctl"), std::string::npos);
  EXPECT_EQ(drawn.find("正在执行: systemctl stop"), std::string::npos);
  EXPECT_EQ(drawn.find("正在执行: systemctl disable"), std::string::npos);

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
}

// Deleting an /etc copy of a packaged unit through the dialog, at 80x24: only the copy goes, the
// packaged unit runs on, and the pane says which file answers now; that line stays, no details
// query covers it.
TEST_F(UiAgainstSystemd, DeletingACopyOfAPackagedUnitSaysWhichFileAnswersAndTheLineStays) {
  const std::string name = "systemd-networkd.service";
  const std::string packaged =
      runInContainer({"systemctl", "show", "--property=FragmentPath", "--value", name}).output;
  ASSERT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  removeAfterwards(unitDir + name);
  ASSERT_EQ(shellInContainer("cp " + packaged.substr(0, packaged.size() - 1) + " " + unitDir +
                             " && systemctl daemon-reload")
                .exitCode,
            0);
  const std::string pid = mainPid(name);

  auto t = startTool(24, 80);
  ASSERT_TRUE(t->waitFor([&] { return listShows(*t, name); }, name + " listed"));
  const auto row = t->find(name);
  ASSERT_TRUE(row.has_value()) << t->dump();
  t->click(*row);
  t->click(e2e::MainLayout(*t).buttonCentre(1));
  // At 80 columns the question takes two lines; the name is on the dialog's last text line.
  ASSERT_TRUE(t->waitForText("确定删除"));
  ASSERT_TRUE(t->waitForText("║  " + name + "  ║")) << t->dump();
  t->key(Key::Enter);

  ASSERT_TRUE(t->waitForText("已删除覆盖文件")) << t->dump();
  // Wrapped in the pane: its end on the third line.
  EXPECT_TRUE(t->contains("用，运行中)")) << t->dump();
  t->settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(t->contains("已删除覆盖文件")) << t->dump();
  EXPECT_FALSE(t->contains(e2e::statusHeading)) << t->dump();
  EXPECT_FALSE(listShows(*t, name));
  EXPECT_EQ(
      runInContainer({"systemctl", "show", "--property=FragmentPath", "--value", name}).output,
      packaged);
  EXPECT_EQ(mainPid(name), pid);

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
}

// The form takes the service's working directory from its program: for a script run by a shell
// that is the shell's folder, which exists, so systemd can start the unit.
// nobody cannot enter /root, where its program lies: systemd fails the unit (200/CHDIR) a moment
// after systemctl start said yes. The form says so with systemd's reason and stays open; the
// corrected user then starts it.
TEST_F(UiAgainstSystemd, AServiceThatDiesAtOnceIsReportedAndTheCorrectionRuns) {
  const std::string name = "tolvane-ui-chdir.service";
  cleanUpAfterwards(name);
  removeAfterwards("/root/tolvane-ui-run");
  ASSERT_EQ(shellInContainer("mkdir -p /root && chmod 700 /root && printf '#!/bin/sh\nexec sleep "
                             "infinity\n' > /root/tolvane-ui-run && chmod 755 /root/tolvane-ui-run")
                .exitCode,
            0);

  auto t = startTool();
  ASSERT_TRUE(t->waitForText(e2e::listTitle));
  t->click(e2e::MainLayout(*t).buttonCentre(0));
  ASSERT_TRUE(t->waitForText(" 新建服务 "));
  t->send("tolvane-ui-chdir");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send("/root/tolvane-ui-run");
  t->key(Key::Tab);
  t->ctrl('u');
  t->send("nobody");
  t->key(Key::Tab);
  t->key(Key::Enter);

  ASSERT_TRUE(e2e::waitForDetails(*t, "创建失败: 服务没有保持运行"));
  EXPECT_NE(e2e::detailsText(*t).find("200/CHDIR"), std::string::npos) << t->dump();
  EXPECT_NE(e2e::detailsText(*t).find("无法进入工作目录"), std::string::npos) << t->dump();
  EXPECT_TRUE(t->contains(" 新建服务 ")) << "the form stays open";
  EXPECT_TRUE(t->contains("/root/tolvane-ui-run"));

  // The user corrected, submitted again: the unit runs.
  const auto user = t->find("nobody");
  ASSERT_TRUE(user.has_value()) << t->dump();
  t->click(*user);
  t->ctrl('u');
  t->send("root");
  t->click(*t->find("提交创建"));
  ASSERT_TRUE(t->waitFor([&] { return listShows(*t, name); }, name + " listed"));
  ASSERT_TRUE(t->waitForNoText(" 新建服务 "));
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  EXPECT_EQ(runInContainer({"systemctl", "show", "--property=User", "--value", name}).output,
            "root\n");

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
}

TEST_F(UiAgainstSystemd, ServiceRunningAScriptThroughAShellStartsInTheShellsFolder) {
  const std::string name = "tolvane-ui-demo.service";
  const std::string command = "/bin/sh /opt/demo/run.sh";
  cleanUpAfterwards(name);
  // The script's folder goes afterwards, and /opt with it if it is made for the test.
  removeAfterwards(runInContainer({"test", "-e", "/opt"}).exitCode == 0 ? "/opt/demo" : "/opt");
  ASSERT_EQ(shellInContainer("mkdir -p /opt/demo && printf '#!/bin/sh\\nwhile true; do echo "
                             "demo-line; sleep 1; done\\n' > /opt/demo/run.sh")
                .exitCode,
            0);

  auto t = startTool();
  ASSERT_TRUE(t->waitForText(e2e::listTitle));
  t->click(e2e::MainLayout(*t).buttonCentre(0));
  ASSERT_TRUE(t->waitForText(" 新建服务 "));
  t->send("tolvane-ui-demo");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send(command);
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitFor([&] { return listShows(*t, name); }, name + " listed"));
  ASSERT_TRUE(t->waitForNoText(" 新建服务 "));

  const std::string unitFile = unitDir + name;
  EXPECT_EQ(shellInContainer("grep -E '^(ExecStart|WorkingDirectory)=' " + unitFile).output,
            "ExecStart=" + command + "\nWorkingDirectory=/bin\n");
  ASSERT_TRUE(waitForOutput("systemctl is-active " + name, "active\n"));
  // Active alone is seen before the program runs (Type=simple); the script's output shows
  // that it got past changing to its directory.
  ASSERT_TRUE(
      waitForOutput("journalctl -o cat -u " + name + " | grep -m1 -x demo-line", "demo-line\n"));
  EXPECT_EQ(runInContainer({"systemctl", "show", "--property=NRestarts", "--value", name}).output,
            "0\n");
  // /bin may be a link to usr/bin: the process's folder is where it leads.
  EXPECT_EQ(shellInContainer("readlink /proc/$(systemctl show --property=MainPID --value " + name +
                             ")/cwd")
                .output,
            shellInContainer("readlink -f /bin").output);
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
}

}  // namespace
}  // namespace systemtest

#include "unit/systemctl.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process/command.h"
#include "unit/creation.h"
#include "unit/removal.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::RecordingRunner;
using fixtures::StandInTools;
using fixtures::TempDir;
using fixtures::webConfig;
using Lines = std::vector<std::string>;
using CreateKind = CreateOutcome::Kind;
using RemoveKind = RemoveOutcome::Kind;

// Covers the argument builder alone first, then a whole creation and removal of a unit whose name
// begins with "-", to show that the calls they make place the name the same way.
TEST(SystemctlCalls, AUnitNameThatLooksLikeAnOptionComesAfterADoubleDash) {
  EXPECT_EQ(systemctlUnitArgs("stop", "web.service"), (Lines{"stop", "web.service"}));
  EXPECT_EQ(systemctlUnitArgs("status", "web.service", {"-n", "0"}),
            (Lines{"status", "web.service", "-n", "0"}));
  // The caller's options keep their order but move ahead of "--"; an option left behind it would
  // be read as a unit name.
  EXPECT_EQ(systemctlUnitArgs("status", "-Hhost.service", {"-n", "0", "--no-pager"}),
            (Lines{"status", "-n", "0", "--no-pager", "--", "-Hhost.service"}));

  // One runner and one folder serve both the creation and the removal, so their calls form a
  // single list in the order they were made.
  RecordingRunner runner;
  TempDir dir;
  ServiceConfig conf = webConfig();
  conf.Name = "-Hhost.service";
  EXPECT_EQ(createSystemdService(conf, dir.path(), runner).kind, CreateKind::Started);
  EXPECT_EQ(removeSystemdService(conf.Name, dir.path(), runner).kind, RemoveKind::Removed);
  // Order matters in this comparison. Enabling and disabling carry "--no-reload", and a separate
  // daemon-reload follows later in each half: before the start when creating, as the last call
  // when removing. That reload names no unit and so has no "--".
  EXPECT_EQ(
      runner.calls(),
      (Lines{"systemctl <enable> <--no-reload> <--> <-Hhost.service>", "systemctl <daemon-reload>",
             "systemctl <start> <--> <-Hhost.service>", "systemctl <stop> <--> <-Hhost.service>",
             "systemctl <disable> <--no-reload> <--> <-Hhost.service>",
             "systemctl <reset-failed> <--> <-Hhost.service>", "systemctl <daemon-reload>"}));
  for (const std::string& query : runner.queries()) {
    // The probe of systemd and the questions of every running unit name no unit.
    if (query.find("Hhost") == std::string::npos) continue;
    // A question about the unit alone ends with its name. The one that also covers the running
    // units, as built by showUnitAndRunningUnits, has the "*" pattern after it. In both, "--"
    // comes directly before the name.
    EXPECT_TRUE(
        query.starts_with("systemctl <show> <--property=") &&
        (query.ends_with("<--> <-Hhost.service>") || query.ends_with("<--> <-Hhost.service> <*>")))
        << query;
  }
}

/// Records the calls it is told of; asks for an interrupt once `interrupt` says so.
struct RecordingWatcher : process::CallWatcher {
  void starting(const std::vector<std::string>& argv) override { started.push_back(argv); }
  // Calling an empty std::function throws, so a watcher without a condition answers false before
  // the call is tried.
  bool interruptRequested() override { return interrupt && interrupt(); }
  void settling(std::string_view) override {}
  std::vector<Lines> started;
  std::function<bool()> interrupt;
};

// As systemctl show prints a simple service on systemd 252, 257 and 262.
TEST(IsMainProcessRunning, OnlyARunningSubStateWithAMainProcess) {
  // Several rows keep SubState=running and vary MainPID: 0, absent, -1 and 00 each make the answer
  // false. The stop-sigterm row is the reverse: process 77 is still there, but the sub-state is no
  // longer "running".
  const struct {
    const char* properties;
    bool running;
  } cases[] = {
      {.properties = "ActiveState=active\nSubState=running\nMainPID=77\n", .running = true},
      // /bin/true with RemainAfterExit=yes, once it exited.
      {.properties = "ActiveState=active\nSubState=exited\nMainPID=0\nExecMainPID=132\n",
       .running = false},
      {.properties = "ActiveState=active\nSubState=running\nMainPID=0\n", .running = false},
      {.properties = "ActiveState=active\nSubState=running\n", .running = false},
      {.properties = "ActiveState=active\nSubState=running\nMainPID=-1\n", .running = false},
      {.properties = "ActiveState=active\nSubState=running\nMainPID=00\n", .running = false},
      {.properties = "ActiveState=activating\nSubState=auto-restart\nMainPID=0\n",
       .running = false},
      {.properties = "ActiveState=deactivating\nSubState=stop-sigterm\nMainPID=77\n",
       .running = false},
      {.properties = "ActiveState=failed\nSubState=failed\nMainPID=0\n", .running = false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isMainProcessRunning(parseProperties(c.properties)), c.running) << c.properties;
  }
}

// The script of the hanging rows sleeps for 60 seconds, far beyond the 3 seconds of
// probeTimeLimit. One of them ends by the limit and so really waits that long; the other ends by
// the watcher's interrupt.
TEST(ProbeSystemd, AsksOneShortQuestionAndGivesUpOnASystemdThatDoesNotAnswer) {
  const Lines probe = {"systemctl", "show", "--property=Version"};
  struct Case {
    const char* description;
    const char* systemctl;
    bool interrupt;
    std::string error;
    bool interrupted;
  };
  const Case cases[] = {
      {.description = "answers",
       .systemctl = "echo Version=252",
       .interrupt = false,
       .error = "",
       .interrupted = false},
      {.description = "hangs",
       .systemctl = "exec sleep 60",
       .interrupt = false,
       .error = "no answer within 3s",
       .interrupted = false},
      {.description = "hangs, and the user quits",
       .systemctl = "exec sleep 60",
       .interrupt = true,
       .error = "interrupted",
       .interrupted = true},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so the calls compared below are those of this row alone.
    StandInTools tools;
    tools.writeTool("systemctl", c.systemctl);
    RecordingWatcher watcher;
    // Once the stand-in runs.
    if (c.interrupt) watcher.interrupt = [&tools] { return !tools.calls().empty(); };
    process::ProcessRunner runner(&watcher);

    const MaybeError error = probeSystemd(runner);

    // No error reads as "", which lets the answering row share the comparison with the failing
    // ones.
    EXPECT_EQ(error ? error->text : "", c.error) << c.description;
    EXPECT_EQ(error && error->interrupted, c.interrupted) << c.description;
    // Announced like every call, so that the wait shows.
    EXPECT_EQ(watcher.started, std::vector<Lines>{probe}) << c.description;
    EXPECT_EQ(tools.calls(), Lines{"systemctl <show> <--property=Version>"}) << c.description;
  }
}

// Other tests can rely on this runner in place of a real wait: unless told otherwise it answers
// the probe, and after setUnanswering the same probe returns an error.
TEST(ProbeSystemd, TheRecordingRunnerCanPlayASystemdThatDoesNotAnswer) {
  RecordingRunner answering;
  EXPECT_FALSE(probeSystemd(answering));
  RecordingRunner silent;
  silent.setUnanswering();
  const MaybeError error = probeSystemd(silent);
  ASSERT_TRUE(error);
  // Shows that the probe went out with its time limit; a plain query would carry none.
  EXPECT_EQ(silent.limits(), std::vector<std::chrono::milliseconds>{probeTimeLimit});
  EXPECT_EQ(silent.queries(), Lines{"systemctl <show> <--property=Version>"});
}

// What a creation asks of systemd before and after it acts.

// As systemctl show prints it on systemd 252, 257 and 262 alike.
const std::string sleepCommandShown =
    "{ path=/bin/sleep ; argv[]=/bin/sleep 1 2 x ; flags=ignore-failure ; start_time=[n/a] ; "
    "stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }";

// The rows cover a path that differs from argv[0] ("/bin/echo" run as "echo0"), a path without a
// folder, several flags and none. The last two lack the opening or the argv field and so give
// nothing.
TEST(ShownCommand, IsReadFromExecStartEx) {
  const struct {
    std::string value;
    std::optional<ShownCommand> expected;
  } cases[] = {
      {sleepCommandShown, ShownCommand{"/bin/sleep", "/bin/sleep 1 2 x", {"ignore-failure"}}},
      {"{ path=/bin/echo ; argv[]=echo0 exp2.service % A a b $X ; flags=ignore-failure "
       "privileged no-env-expand ; start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; "
       "status=0/0 }",
       ShownCommand{"/bin/echo",
                    "echo0 exp2.service % A a b $X",
                    {"ignore-failure", "privileged", "no-env-expand"}}},
      {"{ path=sleep ; argv[]=sleep 5 ; flags= ; start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; "
       "code=(null) ; status=0/0 }",
       ShownCommand{"sleep", "sleep 5", {}}},
      // An argument holding " ; " does not end the arguments.
      {"{ path=/bin/sh ; argv[]=/bin/sh -c a ; b ; flags= ; start_time=[n/a] ; pid=0 }",
       ShownCommand{"/bin/sh", "/bin/sh -c a ; b", {}}},
      {"", std::nullopt},
      {"{ path=/bin/sleep }", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseShownCommand(c.value), c.expected) << c.value;
  }
}

TEST(ShownUnits, EachBlockIsOneUnit) {
  // systemctl show --property=Id,LoadState,NeedDaemonReload for three units.
  const std::string text =
      "Id=web7.service\nLoadState=bad-setting\nNeedDaemonReload=yes\n\n"
      "Id=ok7.service\nLoadState=loaded\nNeedDaemonReload=no\n\n"
      "Id=x.socket\nLoadState=error\nNeedDaemonReload=yes\n";
  // The third block ends with a single newline and no empty line, and still counts as a unit.
  EXPECT_EQ(parseShownUnits(text).size(), 3U);
  // The Ids come back in the order of the blocks; "ok7.service" is left out because its value is
  // "no".
  EXPECT_EQ(unitsWhere(parseShownUnits(text), "NeedDaemonReload", {"yes"}),
            (std::vector<std::string>{"web7.service", "x.socket"}));
  // One match among the values is enough, so units with different load states are found together.
  EXPECT_EQ(unitsWhere(parseShownUnits(text), "LoadState", {"bad-setting", "error"}),
            (std::vector<std::string>{"web7.service", "x.socket"}));
  EXPECT_TRUE(unitsWhere(parseShownUnits(""), "LoadState", {"error"}).empty());
  // Empty lines around and between blocks make no unit; a repeated key keeps every value.
  EXPECT_EQ(parseShownUnits("\n\nId=a\n\n\n").size(), 1U);
  const std::vector<Properties> repeated =
      parseShownUnits("Id=a.service\nExecStartEx=one\nExecStartEx=two\n");
  ASSERT_EQ(repeated.size(), 1U);
  EXPECT_EQ(property(repeated[0], "ExecStartEx"), "one");
  // The lookup above gives a single value, so the count is what proves that the second command was
  // stored too.
  EXPECT_EQ(repeated[0].count("ExecStartEx"), 2U);
  // Leading blanks, a run of two blanks and a trailing tab add no empty words.
  EXPECT_EQ(shownList(" /a/b.conf  /c d\t"), (std::vector<std::string>{"/a/b.conf", "/c", "d"}));
  EXPECT_TRUE(shownList("").empty());
}

// As systemctl show prints list properties on 252, 257 and 262: a name with a backslash quoted,
// the backslash doubled.
TEST(Systemctl, ShownNamesAreUnquotedAsSystemdPrintsThem) {
  // The values are raw strings, so "\\" in them is two real backslashes. They decode to one, and
  // the "x2d" after it must stay as text: decoding it again would turn "\x2d" into "-" and name
  // another unit.
  const struct {
    std::string_view value;
    std::vector<std::string> names;
  } cases[] = {
      {.value = "a.service b.socket", .names = {"a.service", "b.socket"}},
      {.value = R"("a\\x2db.service" plain.service)",
       .names = {R"(a\x2db.service)", "plain.service"}},
      {.value = R"(x.service "run-credentials-systemd\\x2dsysctl.service.mount")",
       .names = {"x.service", R"(run-credentials-systemd\x2dsysctl.service.mount)"}},
      {.value = "  one.service\t", .names = {"one.service"}},
      {.value = "", .names = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(shownNames(c.value), c.names);
  }
}

}  // namespace
}  // namespace unit

// Deleting a service through the confirmation dialog.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

// Each test adds its units to the sandbox before it starts the tool. The session is a local of the
// test body, so it is destroyed before the sandbox it runs in.
class DeleteService : public ::testing::Test {
 protected:
  // Starts the tool and waits for the details of the first entry.
  std::unique_ptr<TerminalSession> startAt(const std::string& first) {
    // A function that returns a value cannot use the ASSERT macros, so a failed wait is only
    // recorded here; callers check HasFailure() before they go on.
    auto t = sandbox.start();
    EXPECT_TRUE(waitForDetails(*t, statusMarker(first)));
    return t;
  }
  // Clicks the second button and waits for the dialog, so that the next key reaches the dialog and
  // not the list. Its ASSERT leaves only this function, hence the ASSERT_NO_FATAL_FAILURE around
  // the calls.
  static void openDialog(TerminalSession& t) {
    t.click(MainLayout(t).buttonCentre(1));
    ASSERT_TRUE(t.waitForText("确定删除"));
  }

  Sandbox sandbox;
};

// Enter is sent without moving the focus first, so the button focused on opening must be the one
// that confirms.
TEST_F(DeleteService, EnterRightAfterOpeningStopsDisablesRemovesAndReloads) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  auto t = startAt("a.service");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(openDialog(*t));
  EXPECT_TRUE(t->contains("手滑了"));
  EXPECT_TRUE(t->contains("危险操作！"));

  t->key(Key::Enter);
  ASSERT_TRUE(waitForListEntries(*t, {"b.service"}));
  EXPECT_FALSE(sandbox.exists("a.service"));
  EXPECT_TRUE(sandbox.exists("b.service"));
  // The order matters: the service is stopped first, and disable leaves the reload out because one
  // daemon-reload at the end covers the whole deletion.
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl stop a.service", "systemctl disable a.service --no-reload",
                     "systemctl reset-failed a.service", "systemctl daemon-reload"}));
  // The refreshed list's first entry is shown next.
  ASSERT_TRUE(waitForDetails(*t, statusMarker("b.service")));
  EXPECT_FALSE(t->contains("确定删除"));
}

// The target lies in a folder of its own and must outlive the deletion: removing the entry must
// not follow the link.
TEST_F(DeleteService, ALinkIsDeletedAsALinkAndItsTargetStays) {
  std::filesystem::create_directory(sandbox.root() + "/elsewhere");
  const std::string target = sandbox.root() + "/elsewhere/linked.service";
  std::ofstream(target) << "[Unit]\n";
  sandbox.addLink("linked.service", target);
  auto t = startAt("linked.service");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(openDialog(*t));
  t->key(Key::Enter);

  // The last unit is gone: the success message stays.
  ASSERT_TRUE(waitForDetails(*t, "服务已删除: linked.service"));
  auto message = t->find("服务已删除");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(t->cell(message->row, message->col).shownFg(), Color::palette(2));
  // Waiting for the message comes first, as an empty list alone would not tell a finished deletion
  // from a list not yet drawn.
  EXPECT_TRUE(listEntries(*t).empty());
  EXPECT_FALSE(sandbox.exists("linked.service"));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(
      sandbox.changingCalls(),
      (Strings{"systemctl stop linked.service", "systemctl disable linked.service --no-reload",
               "systemctl reset-failed linked.service", "systemctl daemon-reload"}));
}

TEST_F(DeleteService, EscapeCancelsAndGivesTheFocusBackToTheList) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  auto t = startAt("a.service");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(openDialog(*t));
  t->key(Key::Escape);

  ASSERT_TRUE(waitForDetails(*t, "取消删除操作"));
  auto message = t->find("取消删除操作");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(t->cell(message->row, message->col).shownFg(), Color::palette(11));
  // The colour is checked on the cell above; the markup that names it must not show up as text.
  EXPECT_EQ(detailsText(*t).find("[yellow]"), std::string::npos);
  EXPECT_FALSE(t->contains("确定删除"));
  EXPECT_TRUE(sandbox.exists("a.service"));
  EXPECT_TRUE(sandbox.changingCalls().empty());

  // No click or Tab comes before this key, so the selection moves only if closing the dialog
  // returned the focus to the list.
  t->key(Key::Down);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("b.service")));
}

// What cannot be removed is found before anything is stopped: the service is left as it was.
TEST_F(DeleteService, AVanishedFileIsReportedAndTheListIsNotRefreshed) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("gone.service");
  auto t = startAt("a.service");
  ASSERT_FALSE(HasFailure());
  t->key(Key::Down);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("gone.service")));
  // The file goes after its details were shown, so the list still offers an entry that no longer
  // exists on disk.
  sandbox.removeEntry("gone.service");
  ASSERT_NO_FATAL_FAILURE(openDialog(*t));
  t->key(Key::Enter);

  ASSERT_TRUE(waitForDetails(*t,
                             "删除失败: remove /etc/systemd/system/gone.service: no such file or "
                             "directory (服务未做任何改动)"));
  EXPECT_EQ(detailsText(*t).find("[red]"), std::string::npos);
  auto message = t->find("删除失败");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(t->cell(message->row, message->col).shownFg(), Color::palette(9));
  // The stale entry is still listed, which shows that a failed deletion does not read the folder
  // again.
  EXPECT_EQ(listEntries(*t), (Strings{"a.service", "gone.service"}));
  EXPECT_FALSE(t->contains("确定删除"));
  // Not even the stop was run: the missing file is noticed before the first call that changes
  // something.
  EXPECT_EQ(sandbox.changingCalls(), Strings{});
}

TEST_F(DeleteService, WithoutSystemctlNothingIsTouched) {
  sandbox.addUnit("a.service");
  SpawnOptions o = sandbox.options();
  // The stand-ins' folder stays off PATH: no systemctl anywhere on it.
  setVariable(o.env, "PATH", "/nonexistent");
  auto t = sandbox.start(o);
  // Waits for the list instead of the details, since without systemctl no status can be queried.
  ASSERT_TRUE(waitForListEntries(*t, {"a.service"}));
  ASSERT_NO_FATAL_FAILURE(openDialog(*t));
  t->key(Key::Enter);

  ASSERT_TRUE(waitForDetails(*t, "删除失败: exec: \"systemctl\": executable file not found"));
  // Matches only the tail of the note that the service was left unchanged.
  EXPECT_NE(detailsText(*t).find("何改动)"), std::string::npos) << "nothing was changed";
  EXPECT_TRUE(sandbox.exists("a.service"));
  EXPECT_EQ(listEntries(*t), Strings{"a.service"});
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// One way to quit while a call hangs, and how the tool must then end: each case sets either
// exitCode or signal and leaves the other empty, so the test can compare both without branching.
struct HangingCase {
  const char* name;
  std::function<void(TerminalSession&, Sandbox&)> quit;
  std::optional<int> exitCode;
  std::optional<int> signal;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const HangingCase& c, std::ostream* os) { *os << c.name; }

class QuitDuringAHangingStop : public ::testing::TestWithParam<HangingCase> {};

// However the tool is told to quit, it must give up the running stop, restore the terminal and
// leave the rest of the deletion undone.
TEST_P(QuitDuringAHangingStop, EndsTheCallAndTheToolAndRunsNothingAfter) {
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  sandbox.setHanging("stop");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  t->click(MainLayout(*t).buttonCentre(1));
  ASSERT_TRUE(t->waitForText("确定删除"));
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitForText("正在执行: systemctl stop a.service"));
  // The screen names the call before the program has started, so the test also waits for its
  // record; quitting earlier could leave no call to compare below.
  ASSERT_TRUE(t->waitFor([&] { return !sandbox.changingCalls().empty(); }, "the stop call runs"));

  GetParam().quit(*t, sandbox);
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), GetParam().exitCode) << t->exitDescription();
  // For SIGTERM and SIGHUP the tool must die of the signal itself, so that its parent sees the
  // true cause, yet the terminal checks below still hold.
  EXPECT_EQ(t->termSignal(), GetParam().signal) << t->exitDescription();
  EXPECT_FALSE(t->altScreen()) << t->dump();
  EXPECT_EQ(t->mouseMode(), 0);
  // The local flags include echo and line mode; left changed, they would make the user's shell
  // unusable after the tool ends.
  EXPECT_EQ(t->terminalSettings().c_lflag, t->initialSettings().c_lflag);
  // Exactly the one call: a disable or daemon-reload here would mean the deletion carried on after
  // the quit.
  EXPECT_EQ(sandbox.changingCalls(), (std::vector<std::string>{"systemctl stop a.service"}));
  EXPECT_TRUE(sandbox.exists("a.service"));
}

INSTANTIATE_TEST_SUITE_P(
    E2E, QuitDuringAHangingStop,
    ::testing::Values(
        HangingCase{"CtrlC", [](TerminalSession& session, Sandbox&) { session.ctrl('c'); }, 0, {}},
        // A Ctrl-C a moment before the stop ends, sooner than a look every few milliseconds
        // would see it: it is noticed at once (or as the stop ends), and disable,
        // daemon-reload and reset-failed do not run.
        HangingCase{"CtrlCJustBeforeTheStopEnds",
                    [](TerminalSession& session, Sandbox& sandbox) {
                      // The key goes first and the release follows at once, so the stop can end
                      // normally with the Ctrl-C already sent.
                      session.ctrl('c');
                      sandbox.release("stop");
                    },
                    0,
                    {}},
        HangingCase{"Sigterm",
                    [](TerminalSession& session, Sandbox&) { session.sendSignal(SIGTERM); },
                    {},
                    SIGTERM},
        HangingCase{"Sighup",
                    [](TerminalSession& session, Sandbox&) { session.sendSignal(SIGHUP); },
                    {},
                    SIGHUP}),
    [](const auto& param) { return std::string(param.param.name); });

// Input typed ahead must not act on whatever the screen shows once the calls are over.
TEST_F(DeleteService, KeysAndClicksDuringTheCallsAreDropped) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  sandbox.setHanging("stop");
  auto t = startAt("a.service");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(openDialog(*t));
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitForText("正在执行: systemctl stop a.service"));

  // What would open the dialog again and confirm the deletion of the next unit.
  t->click(MainLayout(*t).buttonCentre(1));
  t->key(Key::Enter);
  // Released only after the click and the key were sent, while the stop was still held.
  sandbox.release("stop");

  // By now b.service is the current entry, the one a kept click and Enter would have deleted.
  ASSERT_TRUE(waitForDetails(*t, statusMarker("b.service")));
  EXPECT_FALSE(t->contains("确定删除"));
  EXPECT_TRUE(sandbox.exists("b.service"));
  EXPECT_EQ(sandbox.changingCalls(),
            (Strings{"systemctl stop a.service", "systemctl disable a.service --no-reload",
                     "systemctl reset-failed a.service", "systemctl daemon-reload"}));
}

// An ignored SIGCHLD survives exec, and the kernel then reaps children by itself: waitpid fails
// with ECHILD and the exit status is lost. The tool must still see its calls succeed when it is
// started that way.
TEST_F(DeleteService, AnInheritedIgnoredSigchldDoesNotFailTheCalls) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  SpawnOptions options = sandbox.options();
  options.ignoredSignals = {SIGCHLD};
  auto t = sandbox.start(options);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  ASSERT_NO_FATAL_FAILURE(openDialog(*t));
  t->key(Key::Enter);
  ASSERT_TRUE(waitForListEntries(*t, {"b.service"}));
  EXPECT_FALSE(t->contains("删除失败"));
}

}  // namespace
}  // namespace e2e

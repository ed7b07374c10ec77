// Starting and stopping: quitting gives the terminal back; a start without root or without a
// usable terminal is refused.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "main_screen.h"
#include "sandbox.h"

namespace e2e {
namespace {

// Runs the real tool in a terminal session and judges it from outside, by exit status, screen,
// terminal modes and captured output. The quit tests wait until the details of a.service are shown
// before they act, so that input meets a running screen; they then wait for the exit before
// reading what is left behind. The refusal tests alter the spawn options first and expect an exit
// without input. Most of them end by comparing the terminal settings from before and after, field
// by field, so a failure names the flag group that differs.
void expectSameSettings(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // VMIN and VTIME decide how a non-canonical read blocks, so raw mode commonly changes them; the
  // other control characters are not compared.
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST(Startup, CtrlCQuitsWithStatusZeroAndGivesTheTerminalBack) {
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  EXPECT_TRUE(t->altScreen());
  EXPECT_NE(t->mouseMode(), 0) << "mouse reporting is on while the tool runs";
  // The masked value is zero only if all three bits are clear. With ISIG off, Ctrl-C reaches the
  // tool as the byte 0x03 instead of raising SIGINT, so the tool has to act on it itself.
  EXPECT_FALSE(t->terminalSettings().c_lflag & (ICANON | ECHO | ISIG)) << "raw mode";

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
  EXPECT_FALSE(t->altScreen()) << t->dump();
  EXPECT_TRUE(t->cursorVisible());
  EXPECT_EQ(t->mouseMode(), 0);
  expectSameSettings(t->initialSettings(), t->terminalSettings());
  // The normal screen is as it was: nothing was written on it.
  EXPECT_EQ(t->screenText(), std::string(static_cast<size_t>(t->rows()), '\n'));
}

TEST(Startup, CtrlCQuitsAfterAltBracketAndAStreamOfMouseMotion) {
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));

  // Alt+] is also how an operating system command begins; the motion reports behind it, before
  // and after the Ctrl-C, must neither keep it open nor take the Ctrl-C with it.
  std::string motion;
  // Columns run from 2 to 61 and start over: i = 59 gives 61, i = 60 gives 2 again. The row stays
  // 5.
  for (int i = 0; i < 100; ++i) motion += "\x1b[<35;" + std::to_string(2 + i % 60) + ";5M";
  // One send holds everything, so the Ctrl-C byte sits in the middle of the burst with 100 reports
  // on either side.
  t->send("\x1b]" + motion + "\x03" + motion);
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
  EXPECT_FALSE(t->altScreen()) << t->dump();
  EXPECT_TRUE(t->cursorVisible());
  EXPECT_EQ(t->mouseMode(), 0);
  expectSameSettings(t->initialSettings(), t->terminalSettings());
}

// One place to quit from: `where` becomes the test's name, and `go` takes a session from the main
// screen to that place.
struct QuitCase {
  const char* where;
  std::function<void(TerminalSession&)> go;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.where; }

class QuitFrom : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitFrom, CtrlCQuits) {
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  // An ASSERT inside `go` only returns from the lambda. This wrapper ends the test as well, so
  // Ctrl-C is not sent from the wrong screen.
  ASSERT_NO_FATAL_FAILURE(GetParam().go(*t));
  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
  EXPECT_FALSE(t->altScreen());
  expectSameSettings(t->initialSettings(), t->terminalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Screens, QuitFrom,
    ::testing::Values(QuitCase{"TheForm",
                               [](TerminalSession& s) {
                                 s.click(MainLayout(s).buttonCentre(0));
                                 ASSERT_TRUE(s.waitForText(" 新建服务 "));
                               }},
                      QuitCase{"TheDialog",
                               [](TerminalSession& s) {
                                 // Button 1 is the delete button. The dialog is left unanswered,
                                 // so Ctrl-C has to quit from under an open question.
                                 s.click(MainLayout(s).buttonCentre(1));
                                 ASSERT_TRUE(s.waitForText("确定删除"));
                               }},
                      QuitCase{"TheDetailsPane",
                               [](TerminalSession& s) {
                                 MainLayout l(s);
                                 s.click(5, l.detailsLeft() + 5);
                                 // The details pane has the focus: its frame is double now.
                                 ASSERT_TRUE(s.waitFor(
                                     [&] { return s.cell(0, l.detailsLeft()).text == "╔"; },
                                     "details pane focused"));
                               }}),
    [](const auto& param) { return std::string(param.param.where); });

TEST(Startup, TheQuitButtonQuits) {
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  t->click(MainLayout(*t).buttonCentre(2));
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
  EXPECT_FALSE(t->altScreen());
}

/// A copy of the tool in a folder every user can reach: the checkout (and the build in it)
/// may lie in a folder only its owner can enter, as `mktemp -d` makes them.
class ReachableCopy {
 public:
  // mkdtemp replaces the X's in place, hence the writable array, and creates the folder with mode
  // 0700; 0755 then lets other users enter it. folder_ must be set before path() is used.
  ReachableCopy() {
    char folder[] = "/tmp/tolvane-bin-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    std::filesystem::copy_file(tolvaneBinary(), path());
    std::filesystem::permissions(path(), std::filesystem::perms(0755));
  }
  ~ReachableCopy() {
    // The error_code overload reports failure without throwing a filesystem error, which must not
    // leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string path() const { return folder_ + "/tolvane"; }

 private:
  std::string folder_;
};

TEST(Startup, WithoutRootPrintsOneLineAndLeavesTheTerminalAlone) {
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  // Declared before the session, so it is destroyed after it: the binary stays in place as long as
  // the session exists.
  ReachableCopy tool;
  SpawnOptions o = sandbox.options();
  o.argv = {tool.path()};
  // The unprivileged user may not be able to enter the folder the tests run in; the root folder
  // avoids that.
  o.workingDirectory = "/";
  o.uid = 65534;
  // With stdout on a pipe, the message and whatever is written to the terminal can be checked
  // apart.
  o.stdoutTo = Stream::Pipe;
  TerminalSession t(o);
  ASSERT_TRUE(t.waitForExit());
  // This refusal ends with status 0, unlike the refusals for an unusable terminal below, which end
  // with 2.
  EXPECT_EQ(t.exitCode(), 0) << t.exitDescription();
  EXPECT_EQ(t.capturedStdout(), "错误: 请使用 sudo 运行此工具以管理系统服务。\n");
  EXPECT_EQ(t.terminalOutput(), "") << "nothing reaches the terminal";
  expectSameSettings(t.initialSettings(), t.terminalSettings());
  EXPECT_TRUE(sandbox.calls().empty());
}

// One unusable environment: `change` spoils options that would otherwise start the tool normally.
struct RefusalCase {
  const char* name;
  std::function<void(SpawnOptions&)> change;
  const char* stderrNames;  // a text the message must hold, or empty
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TerminalRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TerminalRefused, ExitsWithStatusTwoAndAMessageOnStandardError) {
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  SpawnOptions o = sandbox.options();
  o.stderrTo = Stream::Pipe;
  // Applied after stderr is piped and before the session starts, so a case has the last word on
  // the options.
  GetParam().change(o);
  TerminalSession t(o);
  ASSERT_TRUE(t.waitForExit());
  EXPECT_EQ(t.exitCode(), 2) << t.exitDescription() << "\n" << t.dump();
  EXPECT_FALSE(t.capturedStderr().empty());
  // An empty stderrNames is found at position 0 and passes; for those cases the check above is
  // what demands a message.
  EXPECT_NE(t.capturedStderr().find(GetParam().stderrNames), std::string::npos)
      << t.capturedStderr();
  // Looks at the whole run: a switch to the alternate screen that was undone before the exit would
  // not show in the final state.
  EXPECT_FALSE(t.everAltScreen());
  // A blank row contributes just its newline, so an untouched screen of 24 rows reads as 24
  // newlines.
  EXPECT_EQ(t.screenText(), std::string(static_cast<size_t>(t.rows()), '\n')) << "nothing drawn";
  EXPECT_EQ(t.capturedStdout(), "");
  expectSameSettings(t.initialSettings(), t.terminalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalRefused,
    ::testing::Values(
        RefusalCase{"TermUnset", [](SpawnOptions& o) { unsetVariable(o.env, "TERM"); }, ""},
        RefusalCase{"TermEmpty", [](SpawnOptions& o) { setVariable(o.env, "TERM", ""); }, ""},
        RefusalCase{"TermUnknown",
                    [](SpawnOptions& o) { setVariable(o.env, "TERM", "nosuchterm"); },
                    "nosuchterm"},
        RefusalCase{"Latin1Locale",
                    [](SpawnOptions& o) { setVariable(o.env, "LANG", "en_US.ISO-8859-1"); },
                    "ISO-8859-1"},
        RefusalCase{"NoTerminalAtAll",
                    [](SpawnOptions& o) {
                      // Redirecting stdin and stdout is not enough, since a process with a
                      // controlling terminal can still open /dev/tty.
                      o.controllingTerminal = false;
                      o.stdinTo = Stream::Null;
                      o.stdoutTo = Stream::Pipe;
                    },
                    ""}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace e2e

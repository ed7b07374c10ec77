// Every signal that ends or stops the program from outside gives the terminal back first.

#include <signal.h>
#include <string.h>
#include <termios.h>

#include <string>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace e2e {
namespace {

/// Signals a sanitizer takes over (it reports the fault and exits with a status of its own).
bool takenBySanitizer(int sig) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#else
  (void)sig;
  return false;
#endif
}

::testing::AssertionResult terminalGivenBack(const TerminalSession& t) {
  const termios before = t.initialSettings();
  const termios after = t.terminalSettings();
  if (t.altScreen()) return ::testing::AssertionFailure() << "still on the alternate screen";
  if (!t.cursorVisible()) return ::testing::AssertionFailure() << "cursor still hidden";
  if (t.mouseMode() != 0)
    return ::testing::AssertionFailure() << "mouse reports still on: " << t.mouseMode();
  if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag ||
      after.c_oflag != before.c_oflag)
    return ::testing::AssertionFailure() << "terminal settings not restored (echo, canonical "
                                            "input, signals, output processing)";
  return ::testing::AssertionSuccess();
}

struct SignalCase {
  int number;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << sigabbrev_np(c.number); }

class EndedBySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndedBySignal, GivesTheTerminalBackThenEndsByThatSignal) {
  const int sig = GetParam().number;
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  if (takenBySanitizer(sig)) sandbox.expectSanitizerReports();
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  ASSERT_NE(t->mouseMode(), 0);

  t->sendSignal(sig);
  ASSERT_TRUE(t->waitForExit());
  if (takenBySanitizer(sig)) {
    EXPECT_NE(t->exitCode(), 0) << t->exitDescription();
#if defined(__SANITIZE_ADDRESS__)
    // Its report went to the sandbox's files, not to the screen.
    EXPECT_NE(sandbox.sanitizerReports().find(
                  "AddressSanitizer: " + std::string(sigabbrev_np(sig)) + " on unknown address"),
              std::string::npos)
        << sandbox.sanitizerReports();
#endif
  } else {
    EXPECT_EQ(t->termSignal(), sig) << t->exitDescription();
  }
  EXPECT_TRUE(terminalGivenBack(*t)) << t->dump();
}

std::vector<SignalCase> endingSignals() {
  std::vector<SignalCase> cases;
  for (int sig : {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGIO,
                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGSYS}) {
    cases.push_back({sig});
  }
  cases.push_back({SIGRTMIN});
  cases.push_back({SIGRTMAX});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(E2E, EndedBySignal, ::testing::ValuesIn(endingSignals()),
                         [](const auto& param) {
                           const int sig = param.param.number;
                           if (sig == SIGRTMIN) return std::string("RTMIN");
                           if (sig == SIGRTMAX) return std::string("RTMAX");
                           return std::string(sigabbrev_np(sig));
                         });

/// The tool started from an interactive shell with job control, as a user starts it.
class Suspend : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.addUnit("a.service");
    sandbox.addUnit("b.service");
    SpawnOptions options = sandbox.options();
    const std::string tool = options.argv.at(0);
    options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
    setVariable(options.env, "PS1", "shell> ");
    t = sandbox.start(options);
    ASSERT_TRUE(t->waitForText("shell> "));
    t->send(tool + "\r");
    ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
    toolGroup = t->foregroundJob();
    ASSERT_GT(toolGroup, 0);
  }

  void TearDown() override {
    // A test that failed half-way leaves no tool behind (the shell's end does not reach a
    // stopped job's process group).
    if (toolGroup > 0 && HasFailure()) ::kill(-toolGroup, SIGKILL);
  }

  /// Quits the tool and checks, through the shell, that it ended with status 0.
  void quitTool() {
    t->ctrl('c');
    // Typed before the tool ended, the next command would be discarded with its unread input.
    ASSERT_TRUE(t->waitFor(
        [&] {
          const Pos cursor = t->cursor();
          return !t->altScreen() && cursor.col == 7 &&
                 t->rowText(cursor.row).starts_with("shell> ");
        },
        "the tool ended and the shell prompts again"));
    t->send("echo \"EXIT:$?\"\r");
    ASSERT_TRUE(t->waitForText("EXIT:0"));
    EXPECT_EQ(t->mouseMode(), 0);
    EXPECT_TRUE(t->cursorVisible());
  }

  /// Stops the tool from outside and waits for the shell's report of it.
  void stopTool() {
    ASSERT_TRUE(t->signalForegroundJob(SIGTSTP));
    ASSERT_TRUE(t->waitForText("Stopped"));
    EXPECT_FALSE(t->altScreen()) << t->dump();
    EXPECT_TRUE(t->cursorVisible());
    EXPECT_EQ(t->mouseMode(), 0);
  }

  Sandbox sandbox;
  std::unique_ptr<TerminalSession> t;
  pid_t toolGroup = -1;
};

TEST_F(Suspend, SigtstpGivesTheShellTheTerminalAndFgTakesItAgain) {
  ASSERT_NO_FATAL_FAILURE(stopTool());
  t->send("fg\r");
  ASSERT_TRUE(t->waitFor(
      [&] {
        return t->altScreen() && t->mouseMode() != 0 && t->contains(statusMarker("a.service"));
      },
      "the screen drawn again in full-screen mode"));
  EXPECT_FALSE(t->terminalSettings().c_lflag & (ICANON | ECHO | ISIG)) << "raw mode again";
  t->key(Key::Down);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("b.service")));

  quitTool();
}

TEST_F(Suspend, DuringACallTheCallIsShownAgainWhenContinued) {
  sandbox.setHanging("stop");
  t->click(MainLayout(*t).buttonCentre(1));
  ASSERT_TRUE(t->waitForText("确定删除"));
  t->key(Key::Enter);
  ASSERT_TRUE(t->waitForText("正在执行: systemctl stop a.service"));

  ASSERT_NO_FATAL_FAILURE(stopTool());
  t->send("fg\r");
  ASSERT_TRUE(t->waitFor(
      [&] { return t->altScreen() && t->contains("正在执行: systemctl stop a.service"); },
      "the running call drawn again"));

  sandbox.release("stop");
  ASSERT_TRUE(waitForDetails(*t, statusMarker("b.service")));
  EXPECT_FALSE(sandbox.exists("a.service"));
  quitTool();
}

TEST(SuspendWithoutJobControl, TheStopIsNotCarriedOutAndTheToolGoesOn) {
  // Started straight in a terminal of its own, with no shell above it to continue it, the tool
  // gets no stop from the system: it takes the terminal again and goes on.
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  auto t = sandbox.start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  t->sendSignal(SIGTSTP);
  ASSERT_TRUE(
      t->waitFor([&] { return t->terminalOutput().find("\x1b[?1049l") != std::string::npos; },
                 "the terminal given back"));
  ASSERT_TRUE(
      t->waitFor([&] { return t->altScreen() && t->mouseMode() != 0 && t->contains("a.service"); },
                 "the screen taken again"));
  t->key(Key::Down);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("b.service")));
  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
  EXPECT_TRUE(terminalGivenBack(*t)) << t->dump();
}

}  // namespace
}  // namespace e2e

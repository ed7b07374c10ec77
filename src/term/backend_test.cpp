/*
 * Checks the terminal backend against pseudo-terminals: the refusals of open(), then whole
 * sessions from entering full screen to giving the terminal back. In the session tests a callback
 * opens the backend and sends lines of text with report(), while the test body types, resizes or
 * signals and compares the lines it gets from nextReport(). The two sides run in lockstep: "ready"
 * goes out only after the backend is open, so input sent after it meets a terminal already set up.
 * finish() then yields a wait status, and output() holds the bytes to compare with the entering
 * and leaving sequences.
 */
#include "term/backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backend_session.h"

namespace term {
namespace {

// The pseudo-terminal, the session and the bytes of entering and leaving.
using namespace session_testing;

struct SetupCase {
  Variables env;
  std::string path;  // empty: the pseudo-terminal
  std::string expected;
};

TEST(BackendSetup, RefusesWithAReasonAndDrawsNothing) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  // Rows that test the environment use the working pseudo-terminal, and rows that test the path
  // use usableEnvironment, so one cause is at work in each. An empty TERM must give the same
  // message as an unset one.
  const std::vector<SetupCase> table = {
      {{{"LANG", "C.UTF-8"}}, "", "错误: 未设置 TERM 环境变量，无法识别终端类型。"},
      {{{"TERM", ""}, {"LANG", "C.UTF-8"}}, "", "错误: 未设置 TERM 环境变量，无法识别终端类型。"},
      {{{"TERM", "nosuchterm"}, {"LANG", "C.UTF-8"}},
       "",
       "错误: 终端类型 \"nosuchterm\" 没有 terminfo 描述。"},
      {{{"TERM", "dumb"}, {"LANG", "C.UTF-8"}},
       "",
       "错误: 终端类型 \"dumb\" 不能定位光标，无法显示全屏界面。"},
      {{{"TERM", "xterm-256color"}, {"LANG", "de_DE.ISO-8859-1"}},
       "",
       "错误: 终端字符集为 ISO-8859-1（LANG=de_DE.ISO-8859-1），本工具需要 UTF-8。"
       "请设置 LANG=C.UTF-8（或其他 UTF-8 区域设置）后重试。"},
      {{{"TERM", "xterm-256color"}, {"LC_ALL", "C"}},
       "",
       "错误: 终端字符集为 ANSI_X3.4-1968（LC_ALL=C），本工具需要 UTF-8。"
       "请设置 LC_ALL=C.UTF-8（或其他 UTF-8 区域设置）后重试。"},
      {usableEnvironment, "/nonexistent/tty",
       "错误: 无法打开终端 /nonexistent/tty: no such file or directory"},
      {usableEnvironment, "/dev/null", "错误: /dev/null 不是终端。"},
  };
  for (const auto& c : table) {
    const std::string path = c.path.empty() ? pty.slavePath() : c.path;
    std::string where = path;
    for (const auto& [name, value] : c.env) where += " " + name + "=" + value;
    EXPECT_EQ(errorText(openWith(c.env, path)), c.expected) << where;
    // The rows share one pseudo-terminal, so checking its master inside the loop ties a stray byte
    // to the row that wrote it.
    EXPECT_EQ(escapeBytes(readAvailable(pty.master)), "") << where;
  }
}

TEST(BackendSetup, RefusesWithoutControllingTerminal) {
  const std::string text = inChild([] {
    // Opening /dev/tty then fails with ENXIO, the reason quoted in the expected text. The change
    // cannot be undone for the calling process, hence the detour through inChild().
    setsid();  // a new session has no controlling terminal
    return errorText(openWith(usableEnvironment));
  });
  EXPECT_EQ(text, "错误: 无法打开终端 /dev/tty: no such device or address");
}

TEST(BackendSession, EntersFullScreenAndGivesTheTerminalBackExactly) {
  PtySession session([](PtySession& s) {
    // A descriptor separate from the backend's: settings belong to the terminal device, so this
    // one sees the change to raw mode and can still be read after restore().
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    termios before{};
    tcgetattr(tty, &before);
    auto backend = openOrReport(s);
    if (!backend) return 1;
    termios raw{};
    tcgetattr(tty, &raw);
    const bool isRaw = !(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) &&
                       !(raw.c_iflag & (IXON | ICRNL)) && !(raw.c_oflag & OPOST) &&
                       raw.c_cc[VMIN] == 1;
    s.report(isRaw ? "raw" : "not raw");
    const screen::Size size = backend->size();
    s.report(std::to_string(size.width) + "x" + std::to_string(size.height));
    screen::CellGrid frame({3, 1}, screen::Style{});
    frame.print(0, 0, "hi!", screen::Style{});
    backend->present(frame);
    backend->restore();
    backend->restore();  // twice: nothing more happens
    termios after{};
    tcgetattr(tty, &after);
    s.report(sameSettings(before, after) ? "restored" : "settings differ");
    return 0;
  });
  EXPECT_EQ(session.nextReport(), "raw");
  EXPECT_EQ(session.nextReport(), "80x24");
  EXPECT_EQ(session.nextReport(), "restored");
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Hide the cursor, reset attributes, go home, clear, then the text. The comparison covers the
  // entire output, so a second leaving sequence from the repeated restore() would fail it.
  const std::string frame = "\x1b[?25l\x1b[0m\x1b[H\x1b[2Jhi!";
  EXPECT_EQ(escapeBytes(session.output()), escapeBytes(enterBytes + frame + leaveBytes));
}

TEST(BackendSession, DeliversKeysMouseResizePasteAndWake) {
  PtySession session([](PtySession& s) {
    auto backend = openOrReport(s);
    if (!backend) return 1;
    // The thread is joined before readEvent() starts, so the wake must be remembered until
    // somebody waits.
    std::thread other([&] { backend->wake(); });
    other.join();
    s.report(eventText(backend->readEvent()));
    s.report("ready");
    // One pass for each event expected after "ready": two keys, a resize, Escape, a mouse press
    // and a paste. Typing a further event below means raising this count.
    for (int i = 0; i < 6; ++i) s.report(eventText(backend->readEvent()));
    return 0;
  });
  EXPECT_EQ(session.nextReport(), "woken");
  ASSERT_EQ(session.nextReport(), "ready");
  session.type("a\x1b[A");
  EXPECT_EQ(session.nextReport(), "Key(U+0061)");
  EXPECT_EQ(session.nextReport(), "Key(Up)");
  // winsize lists rows before columns, so {30, 100} is reported as 100x30.
  winsize bigger{30, 100, 0, 0};
  ioctl(session.master(), TIOCSWINSZ, &bigger);
  EXPECT_EQ(session.nextReport(), "Resize(100x30)");
  session.type("\x1b");  // alone: Escape once the short wait runs out
  EXPECT_EQ(session.nextReport(), "Key(Escape)");
  // Mouse reports count cells from 1 and events from 0: column 5, row 3 becomes 4,2.
  session.type("\x1b[<0;5;3M");
  EXPECT_EQ(session.nextReport(), "Mouse(Press Left 4,2)");
  // Inside the paste brackets, carriage return and tab stay text instead of becoming key events.
  session.type("\x1b[200~a\r\tb\x1b[201~");
  EXPECT_EQ(session.nextReport(), "Paste(\"a\\x0d\\x09b\")");
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The callback never calls restore(), so these bytes must come from the destructor.
  EXPECT_TRUE(session.output().ends_with(leaveBytes)) << escapeBytes(session.output());
}

TEST(BackendSession, PollingReportsAResizeAtOnce) {
  PtySession session([](PtySession& s) {
    auto backend = openOrReport(s);
    if (!backend) return 1;
    s.report("ready");
    // As the UI thread looks while a call runs: now and then, never blocking.
    std::optional<screen::Event> event;
    while (!(event = backend->pollEvent())) poll(nullptr, 0, 1);
    s.report(eventText(event));
    // size() must already agree with the event just delivered.
    s.report(std::to_string(backend->size().width) + "x" + std::to_string(backend->size().height));
    return 0;
  });
  ASSERT_EQ(session.nextReport(), "ready");
  winsize bigger{30, 100, 0, 0};
  ioctl(session.master(), TIOCSWINSZ, &bigger);
  EXPECT_EQ(session.nextReport(), "Resize(100x30)");
  EXPECT_EQ(session.nextReport(), "100x30");
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A UI thread busy outside the loop (a systemctl call) waits on the event descriptor together
// with the call: it must wake for typed input, a resize and a termination signal, and be quiet
// again once pollEvent() has taken what came.
TEST(BackendSession, ItsEventDescriptorWakesAWaitForInputResizesAndSignals) {
  PtySession session([](PtySession& s) {
    auto backend = openOrReport(s);
    if (!backend) return 1;
    if (backend->eventFd() < 0) {
      s.report("no event descriptor");
      return 1;
    }
    s.report("ready");
    for (int round = 0; round < 3; ++round) {
      pollfd woken{backend->eventFd(), POLLIN, 0};
      // A signal such as SIGWINCH or SIGTERM can interrupt poll(), which then returns -1, so the
      // wait is simply repeated.
      while (poll(&woken, 1, -1) < 0) {
      }
      std::string events;
      for (std::optional<screen::Event> event; (event = backend->pollEvent());) {
        events += (events.empty() ? "" : " ") + eventText(event);
        // Hangup ends the session, so draining stops here and does not rely on a later pollEvent()
        // returning nothing.
        if (std::holds_alternative<screen::Hangup>(*event)) break;
      }
      s.report(events);
      woken.revents = 0;
      // With a zero timeout poll() returns 0 only if nothing is readable at this moment. A
      // descriptor left readable would make a caller's wait loop spin.
      s.report(poll(&woken, 1, 0) == 0 ? "quiet" : "still readable");
    }
    return 0;
  });
  ASSERT_EQ(session.nextReport(), "ready");
  // Raw mode turns ISIG off, so Ctrl-C arrives as a key and raises no SIGINT.
  session.type("\x03");
  EXPECT_EQ(session.nextReport(), "Key(U+0063 ctrl)");
  EXPECT_EQ(session.nextReport(), "quiet");
  winsize bigger{30, 100, 0, 0};
  ioctl(session.master(), TIOCSWINSZ, &bigger);
  EXPECT_EQ(session.nextReport(), "Resize(100x30)");
  EXPECT_EQ(session.nextReport(), "quiet");
  session.signal(SIGTERM);
  EXPECT_EQ(session.nextReport(), "Hangup");
  EXPECT_EQ(session.nextReport(), "quiet");
  // The callback returns normally without raising SIGTERM again, so the status is a plain exit
  // with 0.
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace term

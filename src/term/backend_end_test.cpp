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
#include "term/backend.h"

namespace term {
namespace {

// How a session ends: input discarded, a termination signal, a closed terminal, a stop, a crash.

// The pseudo-terminal, the session and the bytes of entering and leaving.
using namespace session_testing;

struct DiscardCase {
  const char* name;
  std::string during;  // typed before discardInput()
  bool readFirst;      // read by pollEvent() before the discard, or left in the terminal
  std::string after;   // typed after it
  std::string expected;
};

TEST(BackendSession, DiscardDropsWhatBeganUpToItsEndAndReadsWhatFollows) {
  const DiscardCase table[] = {
      {"paste read before", "\x1b[200~text", true, " more\r\x1b[201~x", "Key(U+0078)"},
      {"paste left in the terminal", "\x1b[200~text", false, " more\r\x1b[201~x", "Key(U+0078)"},
      {"whole paste", "\x1b[200~a\x1b[201~\r", false, "x", "Key(U+0078)"},
      {"mouse report cut short", "\x1b[<35;10", true, ";5Mx", "Key(U+0078)"},
      {"Ctrl-C after a half-read sequence", "\x1b]", true, "\x03", "Key(U+0063 ctrl)"},
  };
  for (const DiscardCase& c : table) {
    SCOPED_TRACE(c.name);
    PtySession session([&c](PtySession& s) {
      auto backend = openOrReport(s);
      if (!backend) return 1;
      s.report("ready");
      // Wait until the typed bytes have arrived.
      const int tty = open("/dev/tty", O_RDONLY | O_NONBLOCK);
      pollfd fd{tty, POLLIN, 0};
      poll(&fd, 1, -1);
      if (c.readFirst) backend->pollEvent();
      backend->discardInput();
      s.report("discarded");
      s.report(eventText(backend->readEvent()));
      return 0;
    });
    ASSERT_EQ(session.nextReport(), "ready");
    session.type(c.during);
    ASSERT_EQ(session.nextReport(), "discarded");
    session.type(c.after);
    EXPECT_EQ(session.nextReport(), c.expected);
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(BackendSession, TerminationSignalEndsTheLoopAndIsRaisedAgain) {
  PtySession session([](PtySession& s) {
    auto backend = openOrReport(s);
    if (!backend) return 1;
    kill(getpid(), SIGTERM);
    s.report(eventText(backend->readEvent()));
    backend->restore();
    s.report(std::to_string(backend->pendingSignal()));
    raise(backend->pendingSignal());
    return 0;
  });
  EXPECT_EQ(session.nextReport(), "Hangup");
  EXPECT_EQ(session.nextReport(), std::to_string(SIGTERM));
  const int status = session.finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(session.output().ends_with(leaveBytes)) << escapeBytes(session.output());
}

TEST(BackendSession, ClosedTerminalEndsTheLoopAndLaterWritesDoNotBlock) {
  PtySession session([](PtySession& s) {
    signal(SIGHUP, SIG_IGN);  // so that only the terminal itself tells
    auto backend = openOrReport(s);
    if (!backend) return 1;
    s.report("ready");
    s.report(eventText(backend->readEvent()));
    s.report(eventText(backend->readEvent()));  // still gone: no wait
    screen::CellGrid frame({80, 24});
    backend->present(frame);
    backend->restore();
    s.report("signal " + std::to_string(backend->pendingSignal()));
    return 0;
  });
  ASSERT_EQ(session.nextReport(), "ready");
  session.closeMaster();
  EXPECT_EQ(session.nextReport(), "Hangup");
  EXPECT_EQ(session.nextReport(), "Hangup");
  EXPECT_EQ(session.nextReport(), "signal 0");
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

/// A job-control shell in miniature, run as the session leader: the tool runs in a process group
/// of its own that holds the terminal; the shell asks it to stop, waits for the stop and then
/// does what `fg` does (gives it the terminal, continues it) each time it stops, up to three
/// times. The shell reports the signals that stopped the tool, then how it ended.
TEST(BackendSession, AStopRequestEndsInOneStopThatFgEnds) {
  struct Case {
    const char* what;
    /// The shell takes the terminal before the tool gives it back (a busy machine).
    bool shellTakesTerminalFirst;
    /// A SIGCONT comes after the stop request, before the tool gets to stop.
    bool continuedBeforeStop;
    std::string stops;
  };
  const Case cases[] = {
      {.what = "the terminal given back from the background",
       .shellTakesTerminalFirst = true,
       .continuedBeforeStop = false,
       .stops = "stops:" + std::to_string(SIGTSTP)},
      {.what = "continued before the stop",
       .shellTakesTerminalFirst = false,
       .continuedBeforeStop = true,
       .stops = "stops:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession session([&c](PtySession& s) {
      // As a shell does: it may take the terminal while it is not in the foreground.
      signal(SIGTTOU, SIG_IGN);
      const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
      int go[2];
      int ready[2];
      if (tty < 0 || pipe(go) != 0 || pipe(ready) != 0) return 1;
      const pid_t tool = fork();
      if (tool == 0) {
        alarm(10);
        signal(SIGTTOU, SIG_DFL);
        setpgid(0, 0);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(1);
        auto backend = openOrReport(s);
        if (!backend) _exit(1);
        if (c.continuedBeforeStop) {
          kill(getpid(), SIGTSTP);
          kill(getpid(), SIGCONT);
        }
        [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
        s.report(eventText(backend->readEvent()));
        backend->restore();
        _exit(0);
      }
      setpgid(tool, tool);
      tcsetpgrp(tty, tool);
      [[maybe_unused]] ssize_t n = write(go[1], "g", 1);
      char byte = 0;
      if (read(ready[0], &byte, 1) != 1) return 1;
      if (c.shellTakesTerminalFirst) {
        tcsetpgrp(tty, getpgrp());
        kill(tool, SIGTSTP);
      }
      std::string stops = "stops:";
      int status = 0;
      for (int stopped = 0; waitpid(tool, &status, WUNTRACED) == tool && WIFSTOPPED(status);) {
        stops += (stopped > 0 ? "," : "") + std::to_string(WSTOPSIG(status));
        if (++stopped == 3) {
          kill(tool, SIGKILL);
          continue;
        }
        tcsetpgrp(tty, tool);
        kill(tool, SIGCONT);
      }
      s.report(stops);
      s.report(WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "killed");
      return 0;
    });
    EXPECT_EQ(session.nextReport(), "Resize(80x24)");
    EXPECT_EQ(session.nextReport(), c.stops);
    EXPECT_EQ(session.nextReport(), "exit 0");
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

/// Never true: keeps the compiler from seeing that overflow() does not end.
volatile int overflowDepthLimit = -1;

[[gnu::noinline]] int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == overflowDepthLimit) return frame[0];
  return overflow(depth + 1) + frame[0];
}

TEST(BackendSession, CrashGivesTheTerminalBack) {
  struct Crash {
    const char* what;
    int (*crash)();
    int signal;
    /// A sanitizer reports this one itself and exits instead.
    bool sanitizerExits;
  };
  const Crash crashes[] = {
      {"abort", []() -> int { abort(); }, SIGABRT, false},
      // The handler runs on the alternate stack: the overflowed one has no room left.
      {"stack overflow", [] { return overflow(0); }, SIGSEGV, true},
  };
  Pty probe;  // only to learn the settings a fresh pseudo-terminal starts with
  termios fresh{};
  tcgetattr(probe.slave, &fresh);
  for (const Crash& c : crashes) {
    SCOPED_TRACE(c.what);
    PtySession session([&c](PtySession& s) {
      auto backend = openOrReport(s);
      if (!backend) return 1;
      s.report("open");
      return c.crash();
    });
    EXPECT_EQ(session.nextReport(), "open");
    const int status = session.finish();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool exits = c.sanitizerExits;
#else
    const bool exits = false;
#endif
    if (exits) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    EXPECT_TRUE(session.output().ends_with(leaveBytes)) << escapeBytes(session.output());
    termios after{};
    ASSERT_EQ(tcgetattr(session.master(), &after), 0);
    EXPECT_TRUE(sameSettings(fresh, after));
  }
}

TEST(BackendSession, RestoreDiscardsInputNotYetRead) {
  PtySession session([](PtySession& s) {
    auto backend = openOrReport(s);
    if (!backend) return 1;
    s.report("open");
    // Wait until the typed bytes have arrived, without reading them.
    const int tty = open("/dev/tty", O_RDONLY | O_NONBLOCK);
    pollfd fd{tty, POLLIN, 0};
    poll(&fd, 1, -1);
    backend->restore();
    char buffer[64];
    const ssize_t n = read(tty, buffer, sizeof buffer);
    s.report(n > 0 ? "left: " + std::string(buffer, static_cast<std::size_t>(n)) : "nothing left");
    return 0;
  });
  ASSERT_EQ(session.nextReport(), "open");
  session.type("\x1b[<35;10;5M\x1b[<35;11;5M");
  EXPECT_EQ(session.nextReport(), "nothing left");
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace term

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

#include "event_printing.h"

namespace term {
namespace {

using testing_support::describe;
using testing_support::escapeBytes;
using Variables = std::map<std::string, std::string, std::less<>>;

const Variables usableEnvironment = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};

// What xterm-256color's description and our own modes make of entering and leaving.
const std::string mouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
const std::string mouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
const std::string pasteOn = "\x1b[?2004h";
const std::string pasteOff = "\x1b[?2004l";
const std::string smcup = "\x1b[?1049h\x1b[22;0;0t";
const std::string rmcup = "\x1b[?1049l\x1b[23;0;0t";
const std::string cnorm = "\x1b[?12l\x1b[?25h";
// Alternate screen, margins off, cursor hidden, attributes reset, mouse and bracketed paste on;
// and back.
const std::string enterBytes = smcup + "\x1b[?7l" + "\x1b[?25l" + "\x1b[0m" + mouseOn + pasteOn;
const std::string leaveBytes =
    pasteOff + mouseOff + "\x1b[0m" + "\x1b[H\x1b[2J" + "\x1b[?7h" + cnorm + rmcup;

std::variant<std::unique_ptr<Backend>, SetupError> openWith(const Variables& env,
                                                            std::string path = "/dev/tty") {
  return Backend::open({std::move(path), fixedEnvironment(env)});
}

std::string errorText(const std::variant<std::unique_ptr<Backend>, SetupError>& opened) {
  if (const auto* error = std::get_if<SetupError>(&opened)) return error->text;
  return "(opened)";
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

/// A pseudo-terminal pair, closed at the end.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    winsize size{24, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  std::string slavePath() const { return ttyname(slave); }
};

std::string readAvailable(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

struct SetupCase {
  Variables env;
  std::string path;  // empty: the pseudo-terminal
  std::string expected;
};

TEST(BackendSetup, RefusesWithAReasonAndDrawsNothing) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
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
    EXPECT_EQ(escapeBytes(readAvailable(pty.master)), "") << where;
  }
}

/// Runs `body` in a child process; returns the child's first line of output through a pipe.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(10);  // a hang fails the test instead of stopping the run
    const std::string text = body() + "\n";
    [[maybe_unused]] ssize_t n = write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(BackendSetup, RefusesWithoutControllingTerminal) {
  const std::string text = inChild([] {
    setsid();  // a new session has no controlling terminal
    return errorText(openWith(usableEnvironment));
  });
  EXPECT_EQ(text, "错误: 无法打开终端 /dev/tty: no such device or address");
}

/// A child process in its own session with a pseudo-terminal as its controlling terminal.
/// The child reports lines through a pipe; the test reads them and the terminal's output.
class PtySession {
 public:
  using Body = std::function<int(PtySession&)>;

  explicit PtySession(const Body& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      report_ = fds[1];
      close(pty_.master);
      setsid();
      ioctl(pty_.slave, TIOCSCTTY, 0);
      close(pty_.slave);
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      alarm(10);  // a hang fails the test instead of stopping the run
      _exit(body(*this));
    }
    close(fds[1]);
    close(pty_.slave);
    pty_.slave = -1;
    fromChild_ = fds[0];
  }

  ~PtySession() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fromChild_ >= 0) close(fromChild_);
  }

  // In the child.
  void report(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(report_, text.data(), text.size());
  }

  // In the test.
  int master() const { return pty_.master; }
  void closeMaster() {
    close(pty_.master);
    pty_.master = -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  void type(std::string_view bytes) {
    [[maybe_unused]] ssize_t n = write(pty_.master, bytes.data(), bytes.size());
  }
  /// The child's next report line, reading the terminal's output meanwhile (so that the
  /// child never blocks on a full terminal); "(end)" when the child closed the pipe.
  std::string nextReport() {
    while (true) {
      if (const auto end = reports_.find('\n'); end != std::string::npos) {
        std::string line = reports_.substr(0, end);
        reports_.erase(0, end + 1);
        return line;
      }
      if (!pump()) return "(end)";
    }
  }
  /// Everything until the child exits; its wait status.
  int finish() {
    while (pump()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    pumpTerminal();
    return status;
  }
  const std::string& output() const { return output_; }

 private:
  /// Reads from the report pipe or the terminal; false once the report pipe is closed.
  bool pump() {
    pollfd fds[2] = {{fromChild_, POLLIN, 0}, {pty_.master, POLLIN, 0}};
    if (poll(fds, pty_.master >= 0 ? 2 : 1, -1) < 0) return errno == EINTR;
    if (pty_.master >= 0 && (fds[1].revents & POLLIN)) pumpTerminal();
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) return false;
      reports_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void pumpTerminal() {
    if (pty_.master >= 0) output_ += readAvailable(pty_.master);
  }

  Pty pty_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int report_ = -1;
  int fromChild_ = -1;
  std::string reports_;
  std::string output_;
};

std::unique_ptr<Backend> openOrReport(PtySession& session) {
  auto opened = openWith(usableEnvironment);
  if (auto* error = std::get_if<SetupError>(&opened)) {
    session.report("setup failed: " + error->text);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Backend>>(opened));
}

std::string eventText(const std::optional<screen::Event>& event) {
  return event ? describe(*event) : "woken";
}

TEST(BackendSession, EntersFullScreenAndGivesTheTerminalBackExactly) {
  PtySession session([](PtySession& s) {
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
  const std::string frame = "\x1b[?25l\x1b[0m\x1b[H\x1b[2Jhi!";
  EXPECT_EQ(escapeBytes(session.output()), escapeBytes(enterBytes + frame + leaveBytes));
}

TEST(BackendSession, DeliversKeysMouseResizePasteAndWake) {
  PtySession session([](PtySession& s) {
    auto backend = openOrReport(s);
    if (!backend) return 1;
    std::thread other([&] { backend->wake(); });
    other.join();
    s.report(eventText(backend->readEvent()));
    s.report("ready");
    for (int i = 0; i < 6; ++i) s.report(eventText(backend->readEvent()));
    return 0;
  });
  EXPECT_EQ(session.nextReport(), "woken");
  ASSERT_EQ(session.nextReport(), "ready");
  session.type("a\x1b[A");
  EXPECT_EQ(session.nextReport(), "Key(U+0061)");
  EXPECT_EQ(session.nextReport(), "Key(Up)");
  winsize bigger{30, 100, 0, 0};
  ioctl(session.master(), TIOCSWINSZ, &bigger);
  EXPECT_EQ(session.nextReport(), "Resize(100x30)");
  session.type("\x1b");  // alone: Escape once the short wait runs out
  EXPECT_EQ(session.nextReport(), "Key(Escape)");
  session.type("\x1b[<0;5;3M");
  EXPECT_EQ(session.nextReport(), "Mouse(Press Left 4,2)");
  session.type("\x1b[200~a\r\tb\x1b[201~");
  EXPECT_EQ(session.nextReport(), "Paste(\"a\\x0d\\x09b\")");
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
      while (poll(&woken, 1, -1) < 0) {
      }
      std::string events;
      for (std::optional<screen::Event> event; (event = backend->pollEvent());) {
        events += (events.empty() ? "" : " ") + eventText(event);
        if (std::holds_alternative<screen::Hangup>(*event)) break;
      }
      s.report(events);
      woken.revents = 0;
      s.report(poll(&woken, 1, 0) == 0 ? "quiet" : "still readable");
    }
    return 0;
  });
  ASSERT_EQ(session.nextReport(), "ready");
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
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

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

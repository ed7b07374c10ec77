#pragma once
// The terminal backend's tests' helpers: a pseudo-terminal, a child in a session of its own whose
// controlling terminal it is, the bytes the backend writes on entering and leaving.

#include <fcntl.h>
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
#include "term/backend.h"

namespace term::session_testing {
using testing_support::describe;
using testing_support::escapeBytes;
using Variables = std::map<std::string, std::string, std::less<>>;

inline const Variables usableEnvironment = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};

// What xterm-256color's description and our own modes make of entering and leaving.
inline const std::string mouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
inline const std::string mouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline const std::string pasteOn = "\x1b[?2004h";
inline const std::string pasteOff = "\x1b[?2004l";
inline const std::string smcup = "\x1b[?1049h\x1b[22;0;0t";
inline const std::string rmcup = "\x1b[?1049l\x1b[23;0;0t";
inline const std::string cnorm = "\x1b[?12l\x1b[?25h";
// Alternate screen, margins off, cursor hidden, attributes reset, mouse and bracketed paste on;
// and back.
inline const std::string enterBytes =
    smcup + "\x1b[?7l" + "\x1b[?25l" + "\x1b[0m" + mouseOn + pasteOn;
inline const std::string leaveBytes =
    pasteOff + mouseOff + "\x1b[0m" + "\x1b[H\x1b[2J" + "\x1b[?7h" + cnorm + rmcup;

inline std::variant<std::unique_ptr<Backend>, SetupError> openWith(const Variables& env,
                                                                   std::string path = "/dev/tty") {
  return Backend::open({std::move(path), fixedEnvironment(env)});
}

inline std::string errorText(const std::variant<std::unique_ptr<Backend>, SetupError>& opened) {
  if (const auto* error = std::get_if<SetupError>(&opened)) return error->text;
  return "(opened)";
}

inline bool sameSettings(const termios& a, const termios& b) {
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

inline std::string readAvailable(int fd) {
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

/// Runs `body` in a child process; returns the child's first line of output through a pipe.
inline std::string inChild(const std::function<std::string()>& body) {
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

inline std::unique_ptr<Backend> openOrReport(PtySession& session) {
  auto opened = openWith(usableEnvironment);
  if (auto* error = std::get_if<SetupError>(&opened)) {
    session.report("setup failed: " + error->text);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Backend>>(opened));
}

inline std::string eventText(const std::optional<screen::Event>& event) {
  return event ? describe(*event) : "woken";
}

}  // namespace term::session_testing

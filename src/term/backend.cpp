#include "term/backend.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "term/capabilities.h"
#include "term/charset.h"
#include "term/input_parser.h"
#include "term/signal_relay.h"
#include "term/terminfo.h"
#include "term/writer.h"
#include "text/descriptor.h"
#include "text/errno_text.h"

namespace term {
namespace {

using Clock = std::chrono::steady_clock;

/// How long a lone ESC waits for the rest of a sequence. The bytes of one key travel together,
/// even over ssh; a person does not type a second key this fast. The wait runs from the first
/// byte of the sequence: more bytes that do not complete it do not prolong it.
constexpr auto escapeWait = std::chrono::milliseconds(40);
/// Reads of input discarded at once at the most (discardInput); a terminal that sends more
/// without a pause is flushed.
constexpr int maxDiscardReads = 256;
/// How long a frame may wait for a terminal that takes no output before it is given up.
constexpr int frameStallMs = 5000;
constexpr int restoreStallMs = 1000;

constexpr const char* clearScreen = "\x1b[H\x1b[2J";
constexpr const char* mouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr const char* mouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
// Pasted text comes between markers: otherwise its line breaks and tabs would arrive as keys.
constexpr const char* pasteOn = "\x1b[?2004h";
constexpr const char* pasteOff = "\x1b[?2004l";

using text::Descriptor;
using text::errnoText;

/// Holds one signal in the calling thread until released or destroyed.
class SignalHold {
 public:
  explicit SignalHold(int sig) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    held_ = pthread_sigmask(SIG_BLOCK, &only, &previous_) == 0;
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { release(); }
  void release() {
    if (std::exchange(held_, false)) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_{};
  bool held_ = false;
};

struct Session {
  int tty = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  termios saved{};
  termios raw{};
  Capabilities caps;
  std::string enter;
  std::string leave;
};

class TtyBackend final : public Backend {
 public:
  explicit TtyBackend(Session session) : s_(std::move(session)) {
    size_ = querySize();
    watchEvents();
  }

  ~TtyBackend() override {
    restore();
    if (events_ >= 0) ::close(events_);
    ::close(s_.wakeRead);
    ::close(s_.wakeWrite);
    ::close(s_.tty);
  }

  /// Switches the terminal to full-screen mode; false when it cannot take the settings.
  bool start() {
    if (tcsetattr(s_.tty, TCSADRAIN, &s_.raw) != 0) return false;
    started_ = true;
    writeAll(s_.enter, frameStallMs);
    return true;
  }

  screen::Size size() const override { return size_; }

  void present(const screen::CellGrid& frame) override {
    if (restored_ || hungUp_) return;
    const bool full = forceFull_ || !last_;
    const std::string bytes = renderDiff(full ? nullptr : &*last_, frame, s_.caps);
    // A frame that did not get through leaves the screen unknown: send all of the next one.
    forceFull_ = !writeAll(bytes, frameStallMs);
    // Kept for the next comparison only once it is on its way: the copy need not delay it.
    last_ = frame;
  }

  std::optional<screen::Event> readEvent() override {
    while (true) {
      if (auto event = parser_.next()) return event;
      if (auto end = endEvent()) return end;
      if (const bool stop = signal_relay::takeSuspend(); stop || signal_relay::takeContinued()) {
        return takeBack(stop);
      }
      if (signal_relay::takeResize()) return resized();
      if (woken_.exchange(false)) return std::nullopt;
      waitForInput();
    }
  }

  std::optional<screen::Event> pollEvent() override {
    // Emptied before the flags are looked at, so that eventFd() is readable again only for what
    // comes after this look (wake() keeps its own flag for readEvent()).
    drainWakePipe();
    if (auto event = parser_.next()) return event;
    if (const auto end = endEvent()) return end;
    if (const bool stop = signal_relay::takeSuspend(); stop || signal_relay::takeContinued()) {
      return takeBack(stop);
    }
    if (signal_relay::takeResize()) return resized();
    pollfd fd{s_.tty, POLLIN, 0};
    if (poll(&fd, 1, 0) > 0) {
      if (fd.revents & POLLIN) {
        readInput();
      } else if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        hungUp_ = true;
      }
    }
    if (parser_.escapePending() && Clock::now() >= escapeDeadline_) parser_.expireEscape();
    if (auto event = parser_.next()) return event;
    return endEvent();
  }

  void discardInput() override {
    // What the terminal still holds is read and dropped rather than flushed: the parser has to
    // see the end marker of a paste that began, or the rest of the paste would come as keys.
    int reads = 0;
    while (reads < maxDiscardReads && readInput()) {
      parser_.discard();
      ++reads;
    }
    if (reads == maxDiscardReads) tcflush(s_.tty, TCIFLUSH);
    parser_.discard();
  }

  int eventFd() const override { return events_; }

  void wake() override {
    woken_.store(true);
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(s_.wakeWrite, &byte, 1);
  }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    signal_relay::disarm();
    if (started_) {
      bool drained = false;
      if (!hungUp_) drained = writeAll(s_.leave, restoreStallMs);
      // Waiting for output to drain would hang on a terminal that takes none.
      tcsetattr(s_.tty, drained ? TCSADRAIN : TCSANOW, &s_.saved);
      // Mouse reports already on their way must not end up in the shell.
      tcflush(s_.tty, TCIFLUSH);
    }
    if (pendingSignal_ == 0) pendingSignal_ = signal_relay::terminationSignal();
    signal_relay::uninstall();
  }

  int pendingSignal() const override {
    return pendingSignal_ != 0 ? pendingSignal_ : restored_ ? 0 : signal_relay::terminationSignal();
  }

 private:
  /// Makes events_ an epoll descriptor that is readable while the terminal has input (or went
  /// away) or the self-pipe holds a wake-up; -1 when the system gives none.
  void watchEvents() {
    events_ = epoll_create1(EPOLL_CLOEXEC);
    if (events_ < 0) return;
    for (const int fd : {s_.tty, s_.wakeRead}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      if (epoll_ctl(events_, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(events_);
        events_ = -1;
        return;
      }
    }
  }

  /// Hangup when the terminal was given back or went away, or a termination signal arrived.
  std::optional<screen::Event> endEvent() {
    if (restored_) return screen::Hangup{};
    if (const int sig = signal_relay::terminationSignal()) {
      pendingSignal_ = sig;
      return screen::Hangup{};
    }
    if (hungUp_) return screen::Hangup{};
    return std::nullopt;
  }

  /// Called when a stop was asked for (SIGTSTP: `stop`) or the process was continued after one
  /// from outside (SIGSTOP). The first gives the terminal back as restore() does and stops the
  /// process; either way the shell had the terminal meanwhile and set it up its own way, so
  /// it is taken again and drawn in full. A stop the system does not carry out (a process group
  /// without a job-control shell above it) only takes the terminal again.
  screen::Event takeBack(bool stop) {
    // The shell may hold the terminal already (it takes it once the other processes of the
    // job stopped, and a busy machine may run it first): a settings change from the background
    // would raise SIGTTOU and stop the tool inside it, and the `fg` that continues it would
    // then only lead to the stop asked for, with nothing left to continue it. Held, the signal
    // is not raised and the change is made.
    SignalHold holdTtou(SIGTTOU);
    if (stop) {
      const bool drained = !hungUp_ && writeAll(s_.leave, restoreStallMs);
      tcsetattr(s_.tty, drained ? TCSADRAIN : TCSANOW, &s_.saved);
      tcflush(s_.tty, TCIFLUSH);
      parser_ = InputParser{};
      signal_relay::stopProcess();
    }
    signal_relay::takeContinued();
    // Continued in the background (`bg`), the tool is stopped by the change until `fg`, as job
    // control means it to be.
    if (tcgetpgrp(s_.tty) != getpgrp()) holdTtou.release();
    tcsetattr(s_.tty, TCSADRAIN, &s_.raw);
    // After a stop from outside the alternate screen may still be on: entering it again would
    // save the cursor a second time, and the shell's cursor would be lost when we leave. The
    // same holds when the SIGCONT that ended our own stop is handled on another thread only
    // after the terminal was taken again.
    writeAll(stop ? s_.enter : s_.caps.leaveAltScreen + s_.enter, frameStallMs);
    // A hang-up sends SIGCONT too (the write above finds the terminal gone).
    if (hungUp_) return screen::Hangup{};
    return resized();
  }

  screen::Event resized() {
    size_ = querySize();
    forceFull_ = true;
    return screen::Resize{size_};
  }

  screen::Size querySize() const {
    winsize ws{};
    if (ioctl(s_.tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      return {ws.ws_col, ws.ws_row};
    }
    if (auto size = terminfoSize()) return screen::Size{size->columns, size->rows};
    return {80, 24};
  }

  /// Blocks until the terminal has input, the self-pipe is written or a pending ESC expires.
  void waitForInput() {
    int timeout = -1;
    if (parser_.escapePending()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(escapeDeadline_ - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd fds[2] = {{s_.tty, POLLIN, 0}, {s_.wakeRead, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno != EINTR && errno != EAGAIN) hungUp_ = true;  // nothing left to wait on
      return;
    }
    if (ready == 0) {
      parser_.expireEscape();
      return;
    }
    if (fds[1].revents != 0) drainWakePipe();
    if (fds[0].revents & POLLIN) {
      readInput();
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      hungUp_ = true;
    }
  }

  /// Reads what the terminal has (without waiting) into the parser; false when nothing came.
  bool readInput() {
    char buffer[4096];
    const ssize_t n = ::read(s_.tty, buffer, sizeof buffer);
    if (n > 0) {
      const bool wasPending = parser_.escapePending();
      const std::uint64_t sequence = parser_.sequenceStart();
      parser_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      // Bytes that keep a sequence open without ending it (mouse motion behind "ESC ]", say)
      // must not hold off its end, and a Ctrl-C behind it, for as long as they come.
      if (parser_.escapePending() && (!wasPending || parser_.sequenceStart() != sequence)) {
        escapeDeadline_ = Clock::now() + escapeWait;
      }
      return true;
    }
    // End of file, or an error such as EIO: the terminal is gone.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) hungUp_ = true;
    return false;
  }

  void drainWakePipe() {
    char buffer[256];
    while (::read(s_.wakeRead, buffer, sizeof buffer) > 0) {
    }
  }

  /// Writes all bytes. False when the terminal is gone (then hungUp_ is set and nothing is
  /// written any more) or took nothing for stallMs.
  bool writeAll(std::string_view bytes, int stallMs) {
    std::size_t done = 0;
    while (done < bytes.size() && !hungUp_) {
      const ssize_t n = ::write(s_.tty, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd fd{s_.tty, POLLOUT, 0};
        const int ready = poll(&fd, 1, stallMs);
        if (ready == 0) return false;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp_ = true;
        continue;
      }
      hungUp_ = true;
    }
    return done == bytes.size();
  }

  Session s_;
  InputParser parser_;
  screen::Size size_;
  std::optional<screen::CellGrid> last_;
  bool forceFull_ = true;
  bool hungUp_ = false;
  bool started_ = false;
  bool restored_ = false;
  int pendingSignal_ = 0;
  std::atomic<bool> woken_{false};
  Clock::time_point escapeDeadline_{};
  int events_ = -1;
};

std::variant<std::unique_ptr<Backend>, SetupError> fail(std::string text) {
  return SetupError{std::move(text)};
}

}  // namespace

Backend::~Backend() = default;

std::variant<std::unique_ptr<Backend>, SetupError> Backend::open() { return open(Options{}); }

std::variant<std::unique_ptr<Backend>, SetupError> Backend::open(const Options& options) {
  Descriptor tty(::open(options.ttyPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (tty.get() < 0) {
    return fail("错误: 无法打开终端 " + options.ttyPath + ": " + errnoText(errno));
  }
  if (!isatty(tty.get())) return fail("错误: " + options.ttyPath + " 不是终端。");

  const std::string termName = options.env("TERM").value_or("");
  if (termName.empty()) return fail("错误: 未设置 TERM 环境变量，无法识别终端类型。");
  if (!loadTerminfo(termName, tty.get())) {
    return fail("错误: 终端类型 \"" + termName + "\" 没有 terminfo 描述。");
  }
  const TerminfoFacts facts = readTerminfo(termName);
  if (!facts.cursorAddressing) {
    return fail("错误: 终端类型 \"" + termName + "\" 不能定位光标，无法显示全屏界面。");
  }
  if (const auto locale = findNonUtf8Locale(options.env)) return fail(nonUtf8Message(*locale));

  Session session;
  session.caps = decideCapabilities(facts, options.env);
  if (tcgetattr(tty.get(), &session.saved) != 0) {
    return fail("错误: 无法读取终端设置: " + errnoText(errno));
  }
  session.raw = session.saved;
  cfmakeraw(&session.raw);
  session.raw.c_cc[VMIN] = 1;
  session.raw.c_cc[VTIME] = 0;

  const Capabilities& caps = session.caps;
  // The first frame clears the screen.
  session.enter =
      caps.enterAltScreen + caps.wrapOff + caps.hideCursor + "\x1b[0m" + mouseOn + pasteOn;
  // The screen is cleared before the alternate screen is left: where there is none (GNU screen
  // without "altscreen on", the Linux console, descriptions such as vt220 whose terminal may
  // lack it) no frame is left behind under the shell's prompt.
  session.leave = std::string(pasteOff) + mouseOff + (caps.hyperlinks ? "\x1b]8;;\x1b\\" : "") +
                  "\x1b[0m" + clearScreen + caps.wrapOn + caps.showCursor + caps.leaveAltScreen;

  int pipeFds[2];
  if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
    return fail("错误: 无法创建管道: " + errnoText(errno));
  }
  Descriptor wakeRead(pipeFds[0]);
  Descriptor wakeWrite(pipeFds[1]);
  if (!signal_relay::install(wakeWrite.get(), tty.get(), session.saved, session.leave)) {
    return fail("错误: 终端已被本进程占用。");
  }
  session.tty = tty.release();
  session.wakeRead = wakeRead.release();
  session.wakeWrite = wakeWrite.release();

  auto backend = std::make_unique<TtyBackend>(std::move(session));
  if (!backend->start()) {
    const int error = errno;
    backend->restore();
    return fail("错误: 无法设置终端: " + errnoText(error));
  }
  return backend;
}

}  // namespace term

/*
 * Starts a program on a new pseudo-terminal and plays the terminal's part in the same thread. The
 * constructor opens the terminal, forks, and returns once the exec has succeeded. From then on
 * pump moves the data: it polls the master side and the captured pipes, passes terminal bytes
 * through feed into libvterm, and reaps the child. The emulator calls back into the session to
 * record modes and to answer queries. The wait methods repeat pump until a condition or deadline
 * is met, so the screen state advances only while one of these methods is running.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "child_start.h"
#include "vterm_parts.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Two clicks closer than this count as a double click for the program under test.
constexpr milliseconds clickSpacing{650};

std::string errnoText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// Adds the flag to those already set. The read loops in pump and readPipe run until read reports
// EAGAIN, so on a blocking descriptor they would hang once the data ran out.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Bridges libvterm's C callbacks to a session. The session's address is handed over as the user
// pointer and cast back in each callback, and friendship gives access to its private fields. The
// pointer stays good because a session can be neither copied nor moved.
struct VTermCallbacks {
  /// Builds the emulator of the session's terminal: UTF-8, the alternate screen, the replies
  /// and property changes sent to the session.
  static void attach(TerminalSession& self) {
    TerminalSession::VTermParts& parts = *self.vt_;
    parts.vt = vterm_new(self.rows_, self.cols_);
    vterm_set_utf8(parts.vt, 1);
    vterm_output_set_callback(parts.vt, &output, &self);
    parts.screen = vterm_obtain_screen(parts.vt);
    // libvterm refuses a program's switch to the alternate screen unless that buffer has been
    // enabled, and altScreen_ would then stay false.
    vterm_screen_enable_altscreen(parts.screen, 1);
    parts.callbacks.settermprop = &settermprop;
    vterm_screen_set_callbacks(parts.screen, &parts.callbacks, &self);
    // Comes after the callbacks are registered, so that properties set by the reset are reported
    // to the session too.
    vterm_screen_reset(parts.screen, 1);
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<TerminalSession*>(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN:
        self->altScreen_ = val->boolean != 0;
        // Stays set after the program returns to the main screen, so a test can still tell that
        // the alternate screen was used.
        if (self->altScreen_) self->everAltScreen_ = true;
        break;
      case VTERM_PROP_CURSORVISIBLE:
        self->cursorVisible_ = val->boolean != 0;
        break;
      case VTERM_PROP_MOUSE:
        self->mouseMode_ = val->number;
        break;
      default:
        break;
    }
    return 1;
  }
  // Replies to the program's queries (device attributes, cursor position), as a terminal would.
  static void output(const char* s, size_t len, void* user) {
    auto* self = static_cast<TerminalSession*>(user);
    while (len > 0) {
      // What is written to the master side arrives as the program's terminal input. A write may
      // take only part of the bytes, so the loop moves on by the count actually written.
      ssize_t n = write(self->master_, s, len);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      s += n;
      len -= static_cast<size_t>(n);
    }
  }
};

TerminalSession::TerminalSession(SpawnOptions options)
    : rows_(options.rows), cols_(options.cols), vt_(std::make_unique<VTermParts>()) {
  if (options.argv.empty()) throw std::runtime_error("no program to run");

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
    throw std::runtime_error(errnoText("openpty", errno));
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Read before the fork, while the program cannot yet have changed anything, so it can serve as
  // the baseline for terminalSettings.
  tcgetattr(slave_, &initialSettings_);

  VTermCallbacks::attach(*this);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, failPipe[2];
  if (options.stdoutTo == Stream::Pipe && pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(errnoText("pipe", errno));
  if (options.stderrTo == Stream::Pipe && pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(errnoText("pipe", errno));
  if (pipe2(failPipe, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe", errno));

  // Everything the child needs is prepared before the fork.
  std::vector<char*> argv, envp;
  // These pointers refer to the strings inside options, which must stay unchanged until the fork.
  // Both arrays end in a null pointer, as exec requires.
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : options.env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(errnoText("fork", errno));
  if (pid_ == 0) {
    execInSession(
        options,
        ChildEnds{
            .terminal = slave_, .output = outPipe[1], .errors = errPipe[1], .failure = failPipe[1]},
        argv, envp);
  }

  // The parent has to drop its copies of the write ends. With its own copy of failPipe[1] open,
  // readToEnd below would never see the end of the pipe, and the captured streams would likewise
  // never end.
  close(failPipe[1]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  stdoutPipe_ = outPipe[0];
  stderrPipe_ = errPipe[0];

  // Blocks until the child either reports a failure or execs. A successful exec closes the
  // close-on-exec write end, so an empty string means that the program has started.
  const std::string failure = readToEnd(failPipe[0]);
  close(failPipe[0]);
  if (!failure.empty()) {
    // The destructor does not run when a constructor throws, so the failed child is reaped here.
    waitpid(pid_, &waitStatus_, 0);
    exited_ = true;
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + failure);
  }

  // Set on the parent's ends only. The program's ends are separate open files and keep their
  // blocking behaviour.
  setNonBlocking(master_);
  if (stdoutPipe_ >= 0) setNonBlocking(stdoutPipe_);
  if (stderrPipe_ >= 0) setNonBlocking(stderrPipe_);
}

TerminalSession::~TerminalSession() {
  // After the child has been reaped its pid may belong to another process, so the kill is made
  // only while exited_ is false.
  if (!exited_ && pid_ > 0) {
    // The child leads its own process group: this also ends what it started (the tool under
    // nsenter, a stand-in still sleeping).
    kill(-pid_, SIGKILL);
    waitpid(pid_, &waitStatus_, 0);
  }
  for (int fd : {master_, slave_, stdoutPipe_, stderrPipe_})
    if (fd >= 0) close(fd);
}

// Logs the raw bytes at once, but gives the emulator only complete characters. If a read ends in
// E2 94, the scan skips 94, finds the lead byte E2 at back = 2 with length 3, and holds both bytes
// back. When 8C arrives next, the lead byte is at back = 3, the length no longer exceeds it, and
// all three bytes go through.
void TerminalSession::feed(const char* data, size_t len) {
  output_.append(data, len);
  // libvterm is given whole UTF-8 sequences only: after a resize it was seen to read a sequence
  // split across two reads as U+FFFD (a wide character a cell short), although the bytes were
  // right. The start of an unfinished sequence at the end waits for the next read.
  std::string bytes = std::move(unfinishedUtf8_);
  bytes.append(data, len);
  std::size_t whole = bytes.size();
  // A sequence has at most four bytes, so an unfinished one has at most three and looking further
  // back is pointless.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) whole = bytes.size() - back;
    break;
  }
  unfinishedUtf8_ = bytes.substr(whole);
  // May call settermprop and output before it returns, so modes can change and replies can be sent
  // during this call.
  vterm_input_write(vt_->vt, bytes.data(), whole);
  vterm_screen_flush_damage(vt_->screen);
}

// Drains the pipe into the string. At end of file or on a real error it closes the descriptor and
// sets the caller's field to -1, which takes it out of pump's poll set and tells waitForExit that
// the stream is finished. EAGAIN means only that nothing is there now, and the pipe stays open.
void TerminalSession::readPipe(int& fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(fd);
        fd = -1;
      }
      return;
    }
  }
}

void TerminalSession::reap(bool block) {
  // A child can be waited for only once, so later calls must leave the stored status alone.
  if (exited_) return;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    exited_ = true;
    waitStatus_ = status;
  }
}

::testing::AssertionResult TerminalSession::waitForStop(milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!exited_) {
    int status = 0;
    // WUNTRACED makes waitpid report stops as well as exits, which reap does not ask for. An exit
    // seen here is recorded just as reap would do it, because the status cannot be fetched a
    // second time.
    if (waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_) {
      if (WIFSTOPPED(status)) {
        pump();
        return ::testing::AssertionSuccess();
      }
      exited_ = true;
      waitStatus_ = status;
      break;
    }
    if (Clock::now() >= end) break;
    pump(milliseconds(50));
  }
  return ::testing::AssertionFailure() << "the program did not stop within " << deadline.count()
                                       << " ms (" << exitDescription() << ")\n"
                                       << dump();
}

// One round of reading: waits for any source to become ready, drains those that are, then checks
// on the child. Pipes that are absent or closed are left out, and an index of -1 marks them.
void TerminalSession::pump(milliseconds wait) {
  pollfd fds[3];
  int n = 0;
  fds[n++] = {master_, POLLIN, 0};
  int outIdx = -1, errIdx = -1;
  if (stdoutPipe_ >= 0) {
    outIdx = n;
    fds[n++] = {stdoutPipe_, POLLIN, 0};
  }
  if (stderrPipe_ >= 0) {
    errIdx = n;
    fds[n++] = {stderrPipe_, POLLIN, 0};
  }
  int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count()));
  if (ready > 0) {
    if (fds[0].revents & POLLIN) {
      char buf[8192];
      for (;;) {
        // The session keeps slave_ open, so the master side does not hang up when the program ends
        // and its last output can still be read here.
        ssize_t got = read(master_, buf, sizeof buf);
        if (got > 0) {
          feed(buf, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
          continue;
        } else {
          break;
        }
      }
    }
    // Tests for any event, not just POLLIN: a pipe whose writers are gone may report only POLLHUP,
    // and readPipe must run to see the end and close it.
    if (outIdx >= 0 && fds[outIdx].revents) readPipe(stdoutPipe_, stdout_);
    if (errIdx >= 0 && fds[errIdx].revents) readPipe(stderrPipe_, stderr_);
  }
  // Runs even when poll timed out, so that exited_ is brought up to date by every round.
  reap(false);
}

void TerminalSession::settle(milliseconds period) {
  auto end = Clock::now() + period;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    // Slices of at most 50 ms keep the child's state fresh. The lower bound of 1 ms matters at the
    // end, where a remainder under a millisecond is cut to 0 and would make the loop spin.
    pump(std::max(milliseconds(1), std::min(left, milliseconds(50))));
  }
}

void TerminalSession::sendSignal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

pid_t TerminalSession::foregroundJob() const {
  const pid_t group = tcgetpgrp(master_);
  // The program leads its own group, so a group equal to pid_ means that no separate job is in the
  // foreground.
  return group <= 0 || group == pid_ ? -1 : group;
}

bool TerminalSession::signalForegroundJob(int sig) {
  const pid_t group = foregroundJob();
  return group > 0 && ::kill(-group, sig) == 0;
}

void TerminalSession::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Watches both directions. A program blocked on writing to a full terminal does not read its
    // input, so its output is drained here to let it go on and take the rest of the bytes.
    pollfd p{master_, POLLOUT | POLLIN, 0};
    poll(&p, 1, 100);
    if (p.revents & POLLIN) pump();
    if (p.revents & POLLOUT) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ADD_FAILURE() << errnoText("write to terminal", errno);
        return;
      }
    }
  }
}

// Only picks the key; libvterm encodes it by the modes it has seen so far. A mode switch by the
// program counts only after its output has been read by pump or one of the waits.
void TerminalSession::key(Key k) {
  VTermModifier mod = VTERM_MOD_NONE;
  VTermKey vk = VTERM_KEY_NONE;
  switch (k) {
    case Key::Up:
      vk = VTERM_KEY_UP;
      break;
    case Key::Down:
      vk = VTERM_KEY_DOWN;
      break;
    case Key::Left:
      vk = VTERM_KEY_LEFT;
      break;
    case Key::Right:
      vk = VTERM_KEY_RIGHT;
      break;
    case Key::Enter:
      vk = VTERM_KEY_ENTER;
      break;
    case Key::Tab:
      vk = VTERM_KEY_TAB;
      break;
    case Key::Backtab:
      vk = VTERM_KEY_TAB;
      mod = VTERM_MOD_SHIFT;
      break;
    case Key::Escape:
      vk = VTERM_KEY_ESCAPE;
      break;
    case Key::Home:
      vk = VTERM_KEY_HOME;
      break;
    case Key::End:
      vk = VTERM_KEY_END;
      break;
    case Key::PageUp:
      vk = VTERM_KEY_PAGEUP;
      break;
    case Key::PageDown:
      vk = VTERM_KEY_PAGEDOWN;
      break;
    case Key::Backspace:
      vk = VTERM_KEY_BACKSPACE;
      break;
    case Key::Insert:
      vk = VTERM_KEY_INS;
      break;
    case Key::Delete:
      vk = VTERM_KEY_DEL;
      break;
  }
  // The terminal's reply goes straight to the program through the output callback.
  vterm_keyboard_key(vt_->vt, vk, mod);
}

// SGR reports are 1-based with the column first, so press(4, 9) sends ESC [ < 0 ; 10 ; 5 M. The
// report is sent whatever mouseMode_ says.
void TerminalSession::press(int row, int col) {
  send("\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + "M");
}

// Same report as press, but the final lower-case m marks a release.
void TerminalSession::release(int row, int col) {
  send("\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + "m");
}

void TerminalSession::resize(int rows, int cols) {
  // The emulated screen first: what the program draws after the signal is read at the new size.
  vterm_set_size(vt_->vt, rows, cols);
  rows_ = rows;
  cols_ = cols;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // The kernel raises SIGWINCH for the foreground process group, and only if the size really
  // changes.
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) ADD_FAILURE() << errnoText("TIOCSWINSZ", errno);
}

void TerminalSession::click(int row, int col) {
  auto since = Clock::now() - lastClick_;
  // Waits out the remainder while still reading output: a click 200 ms after the last one is held
  // for another 450 ms. Direct calls to press do not update lastClick_ and are not spaced.
  if (since < clickSpacing) settle(std::chrono::duration_cast<milliseconds>(clickSpacing - since));
  press(row, col);
  release(row, col);
  lastClick_ = Clock::now();
}

::testing::AssertionResult TerminalSession::waitFor(const std::function<bool()>& predicate,
                                                    std::string_view what, milliseconds deadline) {
  auto end = Clock::now() + deadline;
  for (;;) {
    // Tested before the deadline, so a condition that already holds succeeds without reading, and
    // even a deadline of zero gives it one chance.
    if (predicate()) return ::testing::AssertionSuccess();
    if (exited_) {
      // The last output may still be on its way from the terminal's buffers.
      settle(milliseconds(100));
      if (predicate()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure()
             << "the program ended (" << exitDescription() << ") before: " << what << "\n"
             << dump();
    }
    if (Clock::now() >= end)
      return ::testing::AssertionFailure()
             << "gave up after " << deadline.count() << " ms waiting for: " << what << "\n"
             << dump();
    pump(milliseconds(50));
  }
}

::testing::AssertionResult TerminalSession::waitForText(std::string_view needle,
                                                        milliseconds deadline) {
  return waitFor([&] { return contains(needle); }, "text \"" + std::string(needle) + "\" on screen",
                 deadline);
}

::testing::AssertionResult TerminalSession::waitForNoText(std::string_view needle,
                                                          milliseconds deadline) {
  return waitFor([&] { return !contains(needle); },
                 "text \"" + std::string(needle) + "\" gone from the screen", deadline);
}

::testing::AssertionResult TerminalSession::waitForExit(milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (!exited_) {
    if (Clock::now() >= end)
      return ::testing::AssertionFailure()
             << "the program still runs after " << deadline.count() << " ms\n"
             << dump();
    pump(milliseconds(50));
  }
  // Drain what the program wrote last, and the pipes until their writers are gone.
  std::string::size_type before;
  // Runs at least once, and repeats while a round brings new bytes. A quiet round ends it only
  // when both pipes are closed or the deadline has passed, since a process the program left behind
  // may hold a pipe open.
  do {
    before = output_.size() + stdout_.size() + stderr_.size();
    pump(milliseconds(100));
  } while (output_.size() + stdout_.size() + stderr_.size() != before ||
           (Clock::now() < end && (stdoutPipe_ >= 0 || stderrPipe_ >= 0)));
  return ::testing::AssertionSuccess();
}

// Empty while the program runs and also when a signal ended it; termSignal covers the latter case.
std::optional<int> TerminalSession::exitCode() const {
  if (exited_ && WIFEXITED(waitStatus_)) return WEXITSTATUS(waitStatus_);
  return std::nullopt;
}

std::optional<int> TerminalSession::termSignal() const {
  if (exited_ && WIFSIGNALED(waitStatus_)) return WTERMSIG(waitStatus_);
  return std::nullopt;
}

std::string TerminalSession::exitDescription() const {
  if (!exited_) return "running";
  if (auto code = exitCode()) return "exit status " + std::to_string(*code);
  if (auto sig = termSignal()) {
    // sigdescr_np returns null for a number it does not know, hence the "?". Signal 9 gives
    // "signal 9 (Killed)".
    const char* name = sigdescr_np(*sig);
    return "signal " + std::to_string(*sig) + " (" + (name ? name : "?") + ")";
  }
  return "ended";
}

termios TerminalSession::terminalSettings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

}  // namespace e2e

#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "screen/width.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Two clicks closer than this count as a double click for the program under test.
constexpr milliseconds clickSpacing{650};

std::string errnoText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Only async-signal-safe calls between fork and exec: report the failed step and errno through
// the close-on-exec pipe and end the child.
[[noreturn]] void childFail(int errFd, const char* step) {
  int err = errno;
  size_t len = std::strlen(step);
  ssize_t ignored = write(errFd, step, len);
  ignored = write(errFd, ": ", 2);
  const char* reason = strerrordesc_np(err);
  if (reason != nullptr) ignored = write(errFd, reason, std::strlen(reason));
  (void)ignored;
  _exit(127);
}

Color convertColor(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::palette(c.indexed.idx);
  return Color::fromRgb((uint32_t{c.rgb.red} << 16) | (uint32_t{c.rgb.green} << 8) | c.rgb.blue);
}

}  // namespace

std::string Color::toString() const {
  std::ostringstream out;
  switch (kind) {
    case Kind::Default:
      return "default";
    case Kind::Palette:
      out << "palette " << int{index};
      return out.str();
    case Kind::Rgb:
      char buf[16];
      std::snprintf(buf, sizeof buf, "#%06X", rgb);
      return buf;
  }
  return "?";
}

void PrintTo(const Color& c, std::ostream* os) { *os << c.toString(); }
void PrintTo(const Pos& p, std::ostream* os) {
  *os << "(row " << p.row << ", col " << p.col << ")";
}

struct TerminalSession::VTermParts {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  ~VTermParts() {
    if (vt != nullptr) vterm_free(vt);
  }
};

struct VTermCallbacks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<TerminalSession*>(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN:
        self->altScreen_ = val->boolean != 0;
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
  tcgetattr(slave_, &initialSettings_);

  vt_->vt = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_->vt, 1);
  vterm_output_set_callback(vt_->vt, &VTermCallbacks::output, this);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vterm_screen_enable_altscreen(vt_->screen, 1);
  vt_->callbacks.settermprop = &VTermCallbacks::settermprop;
  vterm_screen_set_callbacks(vt_->screen, &vt_->callbacks, this);
  vterm_screen_reset(vt_->screen, 1);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, failPipe[2];
  if (options.stdoutTo == Stream::Pipe && pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(errnoText("pipe", errno));
  if (options.stderrTo == Stream::Pipe && pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(errnoText("pipe", errno));
  if (pipe2(failPipe, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe", errno));

  // Everything the child needs is prepared before the fork.
  std::vector<char*> argv, envp;
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : options.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool bind = !options.bindSource.empty();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(errnoText("fork", errno));
  if (pid_ == 0) {
    int errFd = failPipe[1];
    // A new session without the test runner's terminal: the program must never reach the
    // terminal of whoever runs the tests.
    if (setsid() < 0) childFail(errFd, "setsid");
    if (options.controllingTerminal && ioctl(slave_, TIOCSCTTY, 0) != 0)
      childFail(errFd, "TIOCSCTTY");
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) childFail(errFd, "open /dev/null");
    auto target = [&](Stream s, int pipeWrite) {
      return s == Stream::Terminal ? slave_ : s == Stream::Pipe ? pipeWrite : nullFd;
    };
    if (dup2(options.stdinTo == Stream::Terminal ? slave_ : nullFd, 0) < 0)
      childFail(errFd, "dup2 stdin");
    if (dup2(target(options.stdoutTo, outPipe[1]), 1) < 0) childFail(errFd, "dup2 stdout");
    if (dup2(target(options.stderrTo, errPipe[1]), 2) < 0) childFail(errFd, "dup2 stderr");
    if (bind) {
      if (unshare(CLONE_NEWNS) != 0) childFail(errFd, "unshare");
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        childFail(errFd, "mount private");
      if (mount(options.bindSource.c_str(), options.bindTarget.c_str(), nullptr, MS_BIND,
                nullptr) != 0)
        childFail(errFd, "bind mount");
      struct stat src {
      }, dst{};
      if (stat(options.bindSource.c_str(), &src) != 0 ||
          stat(options.bindTarget.c_str(), &dst) != 0 || src.st_dev != dst.st_dev ||
          src.st_ino != dst.st_ino) {
        errno = EXDEV;
        childFail(errFd, "bind mount not visible at its target");
      }
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
      childFail(errFd, "chdir");
    if (options.uid) {
      if (setgroups(0, nullptr) != 0) childFail(errFd, "setgroups");
      if (setgid(options.gid.value_or(*options.uid)) != 0) childFail(errFd, "setgid");
      if (setuid(*options.uid) != 0) childFail(errFd, "setuid");
    }
    signal(SIGPIPE, SIG_DFL);
    // A test that ends the program by SIGQUIT or SIGSEGV wants no core file in the folder.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (int sig : options.ignoredSignals) signal(sig, SIG_IGN);
    execve(argv[0], argv.data(), envp.data());
    childFail(errFd, "execve");
  }

  close(failPipe[1]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  stdoutPipe_ = outPipe[0];
  stderrPipe_ = errPipe[0];

  std::string failure;
  char buf[512];
  for (;;) {
    ssize_t n = read(failPipe[0], buf, sizeof buf);
    if (n > 0) {
      failure.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(failPipe[0]);
  if (!failure.empty()) {
    waitpid(pid_, &waitStatus_, 0);
    exited_ = true;
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + failure);
  }

  setNonBlocking(master_);
  if (stdoutPipe_ >= 0) setNonBlocking(stdoutPipe_);
  if (stderrPipe_ >= 0) setNonBlocking(stderrPipe_);
}

TerminalSession::~TerminalSession() {
  if (!exited_ && pid_ > 0) {
    // The child leads its own process group: this also ends what it started (the tool under
    // nsenter, a stand-in still sleeping).
    kill(-pid_, SIGKILL);
    waitpid(pid_, &waitStatus_, 0);
  }
  for (int fd : {master_, slave_, stdoutPipe_, stderrPipe_})
    if (fd >= 0) close(fd);
}

void TerminalSession::feed(const char* data, size_t len) {
  output_.append(data, len);
  // libvterm is given whole UTF-8 sequences only: after a resize it was seen to read a sequence
  // split across two reads as U+FFFD (a wide character a cell short), although the bytes were
  // right. The start of an unfinished sequence at the end waits for the next read.
  std::string bytes = std::move(unfinishedUtf8_);
  bytes.append(data, len);
  std::size_t whole = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) whole = bytes.size() - back;
    break;
  }
  unfinishedUtf8_ = bytes.substr(whole);
  vterm_input_write(vt_->vt, bytes.data(), whole);
  vterm_screen_flush_damage(vt_->screen);
}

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
    if (outIdx >= 0 && fds[outIdx].revents) readPipe(stdoutPipe_, stdout_);
    if (errIdx >= 0 && fds[errIdx].revents) readPipe(stderrPipe_, stderr_);
  }
  reap(false);
}

void TerminalSession::settle(milliseconds period) {
  auto end = Clock::now() + period;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    pump(std::max(milliseconds(1), std::min(left, milliseconds(50))));
  }
}

void TerminalSession::sendSignal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

pid_t TerminalSession::foregroundJob() const {
  const pid_t group = tcgetpgrp(master_);
  return group <= 0 || group == pid_ ? -1 : group;
}

bool TerminalSession::signalForegroundJob(int sig) {
  const pid_t group = foregroundJob();
  return group > 0 && ::kill(-group, sig) == 0;
}

void TerminalSession::send(std::string_view bytes) {
  while (!bytes.empty()) {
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

void TerminalSession::press(int row, int col) {
  send("\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + "M");
}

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
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) ADD_FAILURE() << errnoText("TIOCSWINSZ", errno);
}

void TerminalSession::click(int row, int col) {
  auto since = Clock::now() - lastClick_;
  if (since < clickSpacing) settle(std::chrono::duration_cast<milliseconds>(clickSpacing - since));
  press(row, col);
  release(row, col);
  lastClick_ = Clock::now();
}

Cell TerminalSession::cell(int row, int col) const {
  Cell out;
  VTermScreenCell c{};
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ ||
      !vterm_screen_get_cell(vt_->screen, VTermPos{row, col}, &c)) {
    out.text = " ";
    return out;
  }
  if (c.chars[0] == static_cast<uint32_t>(-1)) {
    // The right half of a double-width character is drawn with the character's own style;
    // libvterm keeps that style only on the left half.
    out = cell(row, col - 1);
    out.text.clear();
    out.width = 0;
    return out;
  }
  if (c.chars[0] == 0) {
    out.text = " ";
    out.width = 1;
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
      text::appendUtf8(out.text, c.chars[i]);
    out.width = c.width;
  }
  out.fg = convertColor(c.fg, true);
  out.bg = convertColor(c.bg, false);
  out.bold = c.attrs.bold;
  out.underline = c.attrs.underline != 0;
  out.italic = c.attrs.italic;
  out.blink = c.attrs.blink;
  out.reverse = c.attrs.reverse;
  out.strike = c.attrs.strike;
  return out;
}

std::string TerminalSession::text(int row, int col, int width) const {
  std::string out;
  for (int c = col; c < col + width && c < cols_; ++c) out += cell(row, c).text;
  return out;
}

std::string TerminalSession::rowText(int row) const { return text(row, 0, cols_); }

std::string TerminalSession::screenText() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    std::string line = rowText(r);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<Pos> TerminalSession::find(std::string_view needle) const {
  for (int r = 0; r < rows_; ++r) {
    std::string line;
    std::vector<int> columnAt;  // column of each byte of line
    for (int c = 0; c < cols_; ++c) {
      std::string t = cell(r, c).text;
      line += t;
      columnAt.insert(columnAt.end(), t.size(), c);
    }
    size_t at = line.find(needle);
    if (at != std::string::npos) return Pos{r, columnAt[at]};
  }
  return std::nullopt;
}

Pos TerminalSession::cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_->vt), &p);
  return {p.row, p.col};
}

std::string TerminalSession::dump() const {
  std::ostringstream out;
  out << "---- screen " << cols_ << "x" << rows_ << " (alternate screen "
      << (altScreen_ ? "on" : "off") << ", cursor " << (cursorVisible_ ? "visible" : "hidden")
      << " at " << cursor().row << "," << cursor().col << ", child " << exitDescription() << ")\n";
  std::string text = screenText();
  std::istringstream lines(text);
  std::string line;
  for (int r = 0; std::getline(lines, line); ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    out << num << line << "\n";
  }
  if (!stdout_.empty()) out << "---- stdout\n" << stdout_ << "\n";
  if (!stderr_.empty()) out << "---- stderr\n" << stderr_ << "\n";
  out << "----";
  return out.str();
}

::testing::AssertionResult TerminalSession::waitFor(const std::function<bool()>& predicate,
                                                    std::string_view what, milliseconds deadline) {
  auto end = Clock::now() + deadline;
  for (;;) {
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
  do {
    before = output_.size() + stdout_.size() + stderr_.size();
    pump(milliseconds(100));
  } while (output_.size() + stdout_.size() + stderr_.size() != before ||
           (Clock::now() < end && (stdoutPipe_ >= 0 || stderrPipe_ >= 0)));
  return ::testing::AssertionSuccess();
}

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

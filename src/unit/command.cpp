#include "unit/command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/path.h"
#include "unit/paths.h"

extern char** environ;

namespace unit {

namespace {

std::string quoted(std::string_view name) {
  std::string text = "exec: \"";
  text.append(name).append("\": ");
  return text;
}

/// 0 when `path` is a regular file that this process may execute, else the errno.
int checkExecutable(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EACCES;
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

/// "killed", "segmentation fault", "CPU time limit exceeded"; "signal N" for one without a
/// description.
std::string signalText(int sig) {
  // sigdescr_np, unlike strsignal, never writes a shared buffer: safe on any thread.
  const char* description = sigdescr_np(sig);
  if (description == nullptr) return "signal " + std::to_string(sig);
  return lowerFirstLetter(description);
}

/// What the child of a start needs, all of it built before the start, and where it reports
/// a failure. The child shares the tool's memory until its exec (see start).
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int outputFd;
  bool ownGroup;
  /// Standard error goes to /dev/null instead of `outputFd` (a query reads standard output alone).
  bool discardErrors;
  /// The tool's pid: the child ends itself if the tool is gone before the child is set up.
  pid_t parent;
  std::atomic<int> error{0};
  /// Where a child started by fork (not sharing the tool's memory) writes `error`; -1 else.
  int errorPipe = -1;
};

/// The child's side of a start, up to the exec. Only async-signal-safe calls, and nothing
/// written to memory but its own stack and `error`: it runs on the tool's memory while the
/// starting thread waits, and the tool's other threads, whose locks may be held, go on.
int execChild(void* setupAddress) {
  ChildSetup& setup = *static_cast<ChildSetup*>(setupAddress);
  int outputFd = setup.outputFd;
  // Every program the tool runs ends when the tool ends, however it ends (a SIGKILL included):
  // a systemctl call that hangs must not stay behind for ever. Checked again after the request,
  // in case the tool died before it was made.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != setup.parent) _exit(127);
  // A watched call gets a process group of its own, so that ending it reaches whatever it
  // started too, as a shell's Ctrl-C reaches a whole pipeline. A capture stays in the tool's
  // group: what ends the tool's group (a hang-up of its terminal) ends it too.
  if (setup.ownGroup) setpgid(0, 0);
  // The descriptors below 3 are about to be replaced; keep this one out of their way.
  if (outputFd >= 0 && outputFd < 3) outputFd = fcntl(outputFd, F_DUPFD, 3);
  // Every handler and every ignored signal back to its default (an ignored SIGPIPE must not
  // reach the program), while all signals are still blocked, then an empty mask. The changes
  // are the child's own: it does not share the tool's signal handlers.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaultAction, nullptr);
  // glibc's sigaction refuses its own two internal signals (32 and 33, below SIGRTMIN), so an
  // ignore the tool inherited for them would reach the program: GNU make hands its jobserver
  // children those signals ignored (a package build's tests run that way). The kernel's call
  // takes them.
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  };
  for (int sig = 32; sig < SIGRTMIN; ++sig) {
    const KernelSigaction kernelDefault{SIG_DFL, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, sig, &kernelDefault, nullptr, sizeof kernelDefault.mask);
  }
  // A stop sent to the tool's process group while this child was still in it (a shell's
  // `kill -TSTP %1`) is pending here too: unblocked, it would stop the child before the exec,
  // and the tool would wait for it for good (a `fg` continues the tool's group, not the
  // child's own). Ignoring a signal discards it where it is pending.
  struct sigaction ignoreAction {};
  ignoreAction.sa_handler = SIG_IGN;
  sigemptyset(&ignoreAction.sa_mask);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaction(sig, &ignoreAction, nullptr);
    sigaction(sig, &defaultAction, nullptr);
  }

  // Standard output and error first, so that a descriptor numbered 0 is copied before
  // standard input is replaced.
  bool ok = true;
  if (outputFd < 0) {
    const int null = open("/dev/null", O_WRONLY);
    ok = null >= 0 && (null == 1 || dup2(null, 1) == 1) && dup2(1, 2) == 2;
    if (null > 2) close(null);
  } else if (setup.discardErrors) {
    const int null = open("/dev/null", O_WRONLY);
    ok = dup2(outputFd, 1) == 1 && null >= 0 && (null == 2 || dup2(null, 2) == 2);
    if (null > 2) close(null);
  } else {
    ok = dup2(outputFd, 1) == 1 && dup2(outputFd, 2) == 2;
  }
  if (ok) {
    const int null = open("/dev/null", O_RDONLY);
    ok = null >= 0 && (null == 0 || dup2(null, 0) == 0);
    if (null > 2) close(null);
  }
  // Nothing else of the tool reaches the program: not the terminal, not a pipe of a capture
  // running at the same time on another thread, whether or not it is close-on-exec.
  if (ok) {
    // The error pipe (close-on-exec) stays open until the exec.
    const int keep = setup.errorPipe;
    const auto k = static_cast<unsigned>(keep);
    const bool closed =
        keep < 3 ? close_range(3, ~0U, 0) == 0
                 : (keep == 3 || close_range(3, k - 1, 0) == 0) && close_range(k + 1, ~0U, 0) == 0;
    if (!closed) {
      // A kernel without close_range: one by one, up to the descriptor limit.
      rlimit limit{};
      const rlim_t top =
          getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
      for (rlim_t fd = 3; fd < top; ++fd) {
        if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
      }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(setup.path, setup.argv, setup.envp);
  }
  const int error = errno;
  setup.error.store(error);
  if (setup.errorPipe >= 0) {
    [[maybe_unused]] const ssize_t written = write(setup.errorPipe, &error, sizeof error);
  }
  _exit(127);
}

#if defined(__SANITIZE_THREAD__)
/// ThreadSanitizer takes every clone for a fork and, in a child that shares the tool's memory,
/// would mark the tool itself as a forked child (which then may start no thread). Its build
/// starts programs with fork instead; the exec's failure comes back through a pipe that the
/// exec closes.
pid_t startChild(ChildSetup& setup, void*) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setup.errorPipe = fds[1];
    execChild(&setup);
  }
  const int forkError = errno;
  close(fds[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (pid > 0 && n == sizeof error) setup.error.store(error);
  close(fds[0]);
  errno = forkError;
  return pid;
}
#else
pid_t startChild(ChildSetup& setup, void* stackTop) {
  return clone(execChild, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
}
#endif

/// The tool's environment for a program it runs, with systemd's colours and links turned off:
/// the details pane shows what systemctl prints as text, and an administrator's
/// SYSTEMD_COLORS=1 or SYSTEMD_URLIFY=1 (kept by sudo -E) would fill it with escape codes.
class ChildEnvironment {
 public:
  ChildEnvironment() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (variable.starts_with("SYSTEMD_COLORS=") || variable.starts_with("SYSTEMD_URLIFY=")) {
        continue;
      }
      pointers_.push_back(*entry);
    }
    pointers_.push_back(const_cast<char*>("SYSTEMD_COLORS=0"));
    pointers_.push_back(const_cast<char*>("SYSTEMD_URLIFY=0"));
    pointers_.push_back(nullptr);
  }
  char* const* envp() { return pointers_.data(); }

 private:
  std::vector<char*> pointers_;
};

/// The child's stack: small, as execChild needs little.
constexpr std::size_t childStackSize = 64 * 1024;

struct Started {
  pid_t pid = -1;
  MaybeError error;
};

/// Looks `name` up on PATH and starts it with its output on `outputFd` (-1: /dev/null; with
/// `discardErrors`, standard error goes to /dev/null in any case), in a process group of its own
/// when `ownGroup` is set.
///
/// The child is a clone that shares the tool's memory (CLONE_VM) on a stack of its own, and
/// the starting thread waits until it has exec'd or failed (CLONE_VFORK), as posix_spawn does:
/// unlike fork, nothing of the tool's address space is copied, so neither the start nor the
/// threads running meanwhile (the interface drawing a frame) pay for a copy of the page tables
/// and the copy-on-write faults after it. A failed exec is reported in the shared setup.
/// posix_spawn itself is not used: it hands the program glibc's two internal signals as
/// ignored, where the program must get every signal at its default.
Started start(std::string_view name, const std::vector<std::string>& args, int outputFd,
              bool ownGroup, bool discardErrors = false) {
  const char* pathVariable = std::getenv("PATH");
  Lookup found = lookPath(name, pathVariable == nullptr ? "" : pathVariable);
  if (found.error) return Started{-1, std::move(found.error)};
  auto startError = [&found](int err) {
    return Started{-1, Error{"fork/exec " + found.path + ": " + errnoText(err)}};
  };

  // Everything the child needs is built before the start: it must not allocate.
  std::string argv0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(argv0.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ChildEnvironment environment;
  ChildSetup setup{found.path.c_str(), argv.data(), environment.envp(), outputFd, ownGroup,
                   discardErrors,      getpid()};
  const auto stack = std::make_unique_for_overwrite<char[]>(childStackSize);
  // The stack grows down from its end, kept 16-byte aligned.
  void* const stackTop = reinterpret_cast<void*>(
      (reinterpret_cast<std::uintptr_t>(stack.get()) + childStackSize) & ~std::uintptr_t{15});

  // Blocked across the start so that none of the tool's handlers runs in the child before
  // the child has reset them.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = startChild(setup, stackTop);
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return startError(cloneError);

  if (const int childError = setup.error.load(); childError != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return startError(childError);
  }
  return Started{pid, std::nullopt};
}

/// How a child that ended with `status` (as waitpid reports it) is described.
MaybeError describeExit(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error{"exit status " + std::to_string(WEXITSTATUS(status)), false, WEXITSTATUS(status)};
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return Error{std::move(text)};
  }
  return Error{"exit status " + std::to_string(status)};
}

/// Waits for exactly `pid` (never another child of the tool) and describes how it ended.
MaybeError wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{"wait: " + errnoText(errno)};
  }
  return describeExit(status);
}

/// How often a watched call asks its watcher, and how long an interrupted program may take to
/// end before it is killed: together well under a second from the request to the end.
constexpr int watchIntervalMs = 50;
constexpr int interruptGraceMs = 400;

/// Waits up to `timeoutMs` for `pid` to end (-1: no limit) and describes how it ended; nothing
/// while it still runs. `pidFd` (-1 when the kernel gives none) lets poll() see the end at once.
std::optional<MaybeError> waitFor(pid_t pid, int pidFd, int timeoutMs) {
  for (int waited = 0;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return describeExit(status);
    if (ended < 0 && errno != EINTR) return MaybeError(Error{"wait: " + errnoText(errno)});
    if (timeoutMs >= 0 && waited >= timeoutMs) return std::nullopt;
    const int slice = pidFd >= 0 ? (timeoutMs < 0 ? -1 : timeoutMs - waited) : 10;
    if (pidFd >= 0) {
      pollfd fd{pidFd, POLLIN, 0};
      poll(&fd, 1, slice);
    } else {
      poll(nullptr, 0, slice);
    }
    waited += slice < 0 ? 0 : slice;
  }
}

/// Waits for `pid` while asking `watcher`; on its request ends the program's process group
/// (SIGINT, then SIGKILL after a grace period) and reports the interruption.
MaybeError watchedWait(pid_t pid, CallWatcher& watcher) {
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  MaybeError result;
  for (;;) {
    if (auto ended = waitFor(pid, pidFd, watchIntervalMs)) {
      result = std::move(*ended);
      break;
    }
    if (!watcher.interruptRequested()) continue;
    kill(-pid, SIGINT);
    if (!waitFor(pid, pidFd, interruptGraceMs)) {
      kill(-pid, SIGKILL);
      waitFor(pid, pidFd, -1);
    }
    // Whatever the program started is ended with it.
    kill(-pid, SIGKILL);
    result = Error{"interrupted", true};
    break;
  }
  if (pidFd >= 0) close(pidFd);
  return result;
}

}  // namespace

Lookup lookPath(std::string_view name, std::string_view pathVariable) {
  if (name.find('/') != std::string_view::npos) {
    // A path is taken as it is, not searched for.
    const std::string path(name);
    const int err = checkExecutable(path);
    if (err != 0) return Lookup{{}, Error{quoted(name) + errnoText(err)}};
    return Lookup{path, std::nullopt};
  }
  std::size_t begin = 0;
  while (!pathVariable.empty() && begin <= pathVariable.size()) {
    std::size_t end = pathVariable.find(':', begin);
    if (end == std::string_view::npos) end = pathVariable.size();
    std::string_view dir = pathVariable.substr(begin, end - begin);
    begin = end + 1;
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate.append("/").append(name);
    candidate = text::cleanPath(candidate);
    if (checkExecutable(candidate) != 0) continue;
    // The first match decides. One found through a relative entry (the current directory)
    // is refused rather than passed over, so that a later entry cannot silently stand in.
    if (candidate.front() != '/') {
      return Lookup{
          {}, Error{quoted(name) + "cannot run executable found relative to current directory"}};
    }
    return Lookup{std::move(candidate), std::nullopt};
  }
  return Lookup{{}, Error{quoted(name) + "executable file not found in $PATH"}};
}

MaybeError runCommand(std::string_view name, const std::vector<std::string>& args,
                      CallWatcher* watcher) {
  if (watcher != nullptr) {
    std::vector<std::string> argv{std::string(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    watcher->starting(argv);
  }
  Started started = start(name, args, -1, watcher != nullptr);
  if (started.error) return started.error;
  if (watcher != nullptr) return watchedWait(started.pid, *watcher);
  return wait(started.pid);
}

Cancellation::Cancellation() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancellation::~Cancellation() {
  if (fd_ >= 0) close(fd_);
}

void Cancellation::cancel() {
  cancelled_.store(true);
  if (fd_ >= 0) {
    const eventfd_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(fd_, &one, sizeof one);
  }
}

bool Cancellation::cancelled() const { return cancelled_.load(); }

bool Cancellation::waitFor(std::chrono::milliseconds timeout) const {
  if (cancelled() || timeout.count() <= 0) return cancelled();
  pollfd fd{fd_, POLLIN, 0};
  poll(&fd, fd_ >= 0 ? 1 : 0, static_cast<int>(timeout.count()));
  return cancelled();
}

namespace {

/// The length of `text` without an unfinished UTF-8 character at its end.
std::size_t wholeCharacters(std::string_view text) {
  std::size_t start = text.size();
  // At most three continuation bytes end the text before the lead byte of a character.
  for (int back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(text[start - 1]);
    --start;
    if ((byte & 0xC0) != 0x80) {
      const std::size_t need = byte < 0x80    ? 1
                               : byte >= 0xF0 ? 4
                               : byte >= 0xE0 ? 3
                               : byte >= 0xC0 ? 2
                                              : 1;
      return start + need <= text.size() ? text.size() : start;
    }
  }
  return text.size();
}

}  // namespace

Capture captureCommand(std::string_view name, const std::vector<std::string>& args,
                       const Cancellation* cancel) {
  Capture capture;
  if (cancel != nullptr && cancel->cancelled()) return capture;
  // One pipe for both streams keeps the order in which the program wrote them.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return capture;
  Started started = start(name, args, fds[1], false);
  close(fds[1]);
  if (started.error) {
    close(fds[0]);
    return capture;
  }
  std::string& output = capture.text;
  char buffer[16384];
  for (;;) {
    if (cancel != nullptr) {
      pollfd ready[2] = {{fds[0], POLLIN, 0}, {cancel->fd(), POLLIN, 0}};
      poll(ready, cancel->fd() >= 0 ? 2 : 1, cancel->fd() >= 0 ? -1 : 50);
      if (cancel->cancelled()) {
        // A query only reads: nothing is lost by ending it at once.
        kill(started.pid, SIGKILL);
        break;
      }
    }
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = captureLimit - output.size();
      const auto got = static_cast<std::size_t>(n);
      output.append(buffer, std::min(room, got));
      capture.cut = capture.cut || got > room;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  close(fds[0]);
  wait(started.pid);
  if (capture.cut) output.resize(wholeCharacters(output));
  return capture;
}

QueryOutput queryCommand(std::string_view name, const std::vector<std::string>& args,
                         CallWatcher* watcher) {
  QueryOutput output;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    output.error = Error{"pipe: " + errnoText(errno)};
    return output;
  }
  Started started = start(name, args, fds[1], false, true);
  close(fds[1]);
  if (started.error) {
    close(fds[0]);
    output.error = std::move(started.error);
    return output;
  }
  bool interrupted = false;
  char buffer[16384];
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    const int events = poll(&ready, 1, watcher != nullptr ? watchIntervalMs : -1);
    if (watcher != nullptr && watcher->interruptRequested()) {
      // A query only reads: nothing is lost by ending it at once.
      kill(started.pid, SIGKILL);
      interrupted = true;
      break;
    }
    if (events <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = captureLimit - output.text.size();
      output.text.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  close(fds[0]);
  MaybeError ended = wait(started.pid);
  output.error = interrupted ? MaybeError(Error{"interrupted", true}) : std::move(ended);
  return output;
}

MaybeError ProcessRunner::checkRunnable(std::string_view name) {
  const char* pathVariable = std::getenv("PATH");
  return lookPath(name, pathVariable == nullptr ? "" : pathVariable).error;
}

bool ProcessRunner::settle(std::string_view unit, std::chrono::milliseconds duration) {
  if (watcher_ != nullptr) watcher_->settling(unit);
  const auto end = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    poll(nullptr, 0, static_cast<int>(std::min<long>(left.count() + 1, watchIntervalMs)));
    if (watcher_ != nullptr && watcher_->interruptRequested()) return false;
  }
  return true;
}

std::vector<std::string> systemctlUnitArgs(std::string_view verb, std::string_view unit,
                                           std::vector<std::string> options) {
  std::vector<std::string> args{std::string(verb)};
  if (unit.starts_with('-')) {
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("--");
    args.emplace_back(unit);
  } else {
    args.emplace_back(unit);
    args.insert(args.end(), options.begin(), options.end());
  }
  return args;
}

}  // namespace unit

#include "unit/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "text/path.h"

extern char** environ;

namespace unit {

namespace {

std::string quoted(std::string_view name) {
  std::string text = "exec: \"";
  text.append(name).append("\": ");
  return text;
}

/// The error of a program that could not be started.
Error notStarted(std::string text) {
  Error error{std::move(text)};
  error.notStarted = true;
  return error;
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
/// a failure. The child shares the tool's memory until its exec (see startChild).
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  ChildOptions options;
  /// The tool's pid: the child ends itself if the tool is gone before the child is set up.
  pid_t parent;
  std::atomic<int> error{0};
  /// Where a child started by fork (not sharing the tool's memory) writes `error`; -1 else.
  int errorPipe = -1;
};

// The steps of the child's side of a start, up to the exec. Only async-signal-safe calls, and
// nothing written to memory but their own stack and the setup's `error`: the child runs on the
// tool's memory while the starting thread waits, and the tool's other threads, whose locks may
// be held, go on.
//
// None of them is instrumented by AddressSanitizer. The child runs on a stack of its own, which
// the sanitizer does not know: it still takes the starting thread's. Before a call that does not
// return (the _exit after a failed exec, or when the tool is gone) it would clear that thread's
// stack from here up, find the span absurd and print a warning, once a process, on the standard
// error the child has then: the program's output, or the tool's terminal. Uninstrumented, these
// frames are never poisoned either, so there is nothing to clear.

/// Every program the tool runs ends when the tool ends, however it ends (a SIGKILL included):
/// a systemctl call that hangs must not stay behind for ever. Checked again after the request,
/// in case the tool died before it was made.
[[gnu::no_sanitize_address]] void endWithTheTool(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

/// Every handler and every ignored signal back to its default (an ignored SIGPIPE must not
/// reach the program), while all signals are still blocked. The changes are the child's own:
/// it does not share the tool's signal handlers.
[[gnu::no_sanitize_address]] void resetSignalHandlers() {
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
}

/// A stop sent to the tool's process group while this child was still in it (a shell's
/// `kill -TSTP %1`) is pending here too: unblocked, it would stop the child before the exec,
/// and the tool would wait for it for good (a `fg` continues the tool's group, not the
/// child's own). Ignoring a signal discards it where it is pending.
[[gnu::no_sanitize_address]] void discardPendingStops() {
  struct sigaction ignoreAction {};
  ignoreAction.sa_handler = SIG_IGN;
  sigemptyset(&ignoreAction.sa_mask);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaction(sig, &ignoreAction, nullptr);
    sigaction(sig, &defaultAction, nullptr);
  }
}

/// Standard output and error on `outputFd` (at 3 or above; -1: /dev/null), standard input
/// from /dev/null. Output first, so that a descriptor numbered 0 is copied before standard
/// input is replaced.
[[gnu::no_sanitize_address]] bool connectStandardStreams(int outputFd, bool discardErrors) {
  bool ok = true;
  if (outputFd < 0) {
    const int null = open("/dev/null", O_WRONLY);
    ok = null >= 0 && (null == 1 || dup2(null, 1) == 1) && dup2(1, 2) == 2;
    if (null > 2) close(null);
  } else if (discardErrors) {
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
  return ok;
}

/// Nothing else of the tool reaches the program: not the terminal, not a pipe of a capture
/// running at the same time on another thread, whether or not it is close-on-exec. Only `keep`
/// (the error pipe, close-on-exec, or -1) stays open until the exec.
[[gnu::no_sanitize_address]] void closeOtherDescriptors(int keep) {
  const auto k = static_cast<unsigned>(keep);
  const bool closed =
      keep < 3 ? close_range(3, ~0U, 0) == 0
               : (keep == 3 || close_range(3, k - 1, 0) == 0) && close_range(k + 1, ~0U, 0) == 0;
  if (closed) return;
  // A kernel without close_range: one by one, up to the descriptor limit.
  rlimit limit{};
  const rlim_t top =
      getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < top; ++fd) {
    if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
  }
}

/// The child's side of a start: the steps above, then the exec; a failure is reported in the
/// setup (and its pipe, when there is one).
[[gnu::no_sanitize_address]] int execChild(void* setupAddress) {
  ChildSetup& setup = *static_cast<ChildSetup*>(setupAddress);
  endWithTheTool(setup.parent);
  if (setup.options.ownProcessGroup) setpgid(0, 0);
  int outputFd = setup.options.outputFd;
  // The descriptors below 3 are about to be replaced; keep this one out of their way.
  if (outputFd >= 0 && outputFd < 3) outputFd = fcntl(outputFd, F_DUPFD, 3);
  resetSignalHandlers();
  discardPendingStops();
  if (connectStandardStreams(outputFd, setup.options.discardErrors)) {
    closeOtherDescriptors(setup.errorPipe);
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
pid_t cloneChild(ChildSetup& setup, void*) {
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
pid_t cloneChild(ChildSetup& setup, void* stackTop) {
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

/// The program's argument vector: `name`, then `args`.
class ArgumentVector {
 public:
  ArgumentVector(std::string_view name, const std::vector<std::string>& args) : argv0_(name) {
    pointers_.reserve(args.size() + 2);
    pointers_.push_back(argv0_.data());
    for (const std::string& arg : args) pointers_.push_back(const_cast<char*>(arg.c_str()));
    pointers_.push_back(nullptr);
  }
  char* const* argv() { return pointers_.data(); }

 private:
  std::string argv0_;
  std::vector<char*> pointers_;
};

/// The child's stack: small, as execChild needs little.
constexpr std::size_t childStackSize = 64 * 1024;

}  // namespace

Lookup lookPath(std::string_view name, std::string_view pathVariable) {
  if (name.find('/') != std::string_view::npos) {
    // A path is taken as it is, not searched for.
    const std::string path(name);
    const int err = checkExecutable(path);
    if (err != 0) return Lookup{{}, notStarted(quoted(name) + errnoText(err))};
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
          {},
          notStarted(quoted(name) + "cannot run executable found relative to current directory")};
    }
    return Lookup{std::move(candidate), std::nullopt};
  }
  return Lookup{{}, notStarted(quoted(name) + "executable file not found in $PATH")};
}

Lookup lookPathOfProcess(std::string_view name) {
  const char* pathVariable = std::getenv("PATH");
  return lookPath(name, pathVariable == nullptr ? "" : pathVariable);
}

Started startChild(std::string_view name, const std::vector<std::string>& args,
                   const ChildOptions& options) {
  Lookup found = lookPathOfProcess(name);
  if (found.error) return Started{-1, std::move(found.error)};
  auto startError = [&found](int err) {
    return Started{-1, notStarted("fork/exec " + found.path + ": " + errnoText(err))};
  };

  // Everything the child needs is built before the start: it must not allocate.
  ArgumentVector argv(name, args);
  ChildEnvironment environment;
  ChildSetup setup{found.path.c_str(), argv.argv(), environment.envp(), options, getpid()};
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
  const pid_t pid = cloneChild(setup, stackTop);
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

MaybeError waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{"wait: " + errnoText(errno)};
  }
  return describeExit(status);
}

std::optional<MaybeError> waitChildFor(pid_t pid, int pidFd, int timeoutMs, int wakeFd) {
  for (int waited = 0;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return describeExit(status);
    if (ended < 0 && errno != EINTR) return MaybeError(Error{"wait: " + errnoText(errno)});
    if (timeoutMs >= 0 && waited >= timeoutMs) return std::nullopt;
    // Without a pidfd, the end is looked for every few milliseconds.
    const int left = timeoutMs < 0 ? -1 : timeoutMs - waited;
    const int slice = pidFd >= 0 ? left : (left < 0 ? 10 : std::min(left, 10));
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    const int count = wakeFd >= 0 ? 1 : 0;
    poll(wakeFd >= 0 ? fds : fds + 1, pidFd >= 0 ? count + 1 : count, slice);
    if (wakeFd >= 0 && fds[0].revents != 0) return std::nullopt;
    waited += slice < 0 ? 0 : slice;
  }
}

}  // namespace unit

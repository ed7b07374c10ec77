#include "child_start.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace e2e {

namespace {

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

/// In the child: gives it a mount namespace of its own in which `bindSource` covers
/// `bindTarget`, and checks that the target now shows the source.
void bindMountPrivately(const SpawnOptions& options, int errFd) {
  if (unshare(CLONE_NEWNS) != 0) childFail(errFd, "unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    childFail(errFd, "mount private");
  if (mount(options.bindSource.c_str(), options.bindTarget.c_str(), nullptr, MS_BIND, nullptr) != 0)
    childFail(errFd, "bind mount");
  struct stat src {
  }, dst{};
  if (stat(options.bindSource.c_str(), &src) != 0 || stat(options.bindTarget.c_str(), &dst) != 0 ||
      src.st_dev != dst.st_dev || src.st_ino != dst.st_ino) {
    errno = EXDEV;
    childFail(errFd, "bind mount not visible at its target");
  }
}

}  // namespace

[[noreturn]] void execInSession(const SpawnOptions& options, ChildEnds ends,
                                std::vector<char*>& argv, std::vector<char*>& envp) {
  const int errFd = ends.failure;
  // A new session without the test runner's terminal: the program must never reach the
  // terminal of whoever runs the tests.
  if (setsid() < 0) childFail(errFd, "setsid");
  if (options.controllingTerminal && ioctl(ends.terminal, TIOCSCTTY, 0) != 0)
    childFail(errFd, "TIOCSCTTY");
  int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) childFail(errFd, "open /dev/null");
  auto target = [&](Stream s, int pipeWrite) {
    return s == Stream::Terminal ? ends.terminal : s == Stream::Pipe ? pipeWrite : nullFd;
  };
  if (dup2(options.stdinTo == Stream::Terminal ? ends.terminal : nullFd, 0) < 0)
    childFail(errFd, "dup2 stdin");
  if (dup2(target(options.stdoutTo, ends.output), 1) < 0) childFail(errFd, "dup2 stdout");
  if (dup2(target(options.stderrTo, ends.errors), 2) < 0) childFail(errFd, "dup2 stderr");
  if (!options.bindSource.empty()) bindMountPrivately(options, errFd);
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

std::string readToEnd(int fd) {
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

}  // namespace e2e

#include "term/signal_relay.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace term::signal_relay {
namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers need lock-free atomics");

// Every signal whose default action ends the process is one of these two kinds (SIGKILL aside).
// Those sent from outside end the loop in order; the real-time signals join them at install.
constexpr int terminationSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1,
                                      SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF,
                                      SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ,   SIGSTKFLT};
// Those that report a fault of the program itself: it cannot go on.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

std::atomic<bool> installed{false};
std::atomic<int> wakeFd{-1};
std::atomic<int> termination{0};
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};
std::atomic<bool> suspendAsked{false};

// The emergency restore: prepared before the handlers are installed, read only by them.
std::atomic<bool> armed{false};
int ttyFd = -1;
termios savedSettings{};
char restoreBytes[512];
std::size_t restoreLength = 0;

struct Saved {
  int signal = 0;
  bool replaced = false;
  struct sigaction previous {};
};
Saved saved[NSIG];

/// A stack for the handlers of the thread that installed them: after a stack overflow, the
/// crash handler has no stack of its own to run on.
alignas(16) char alternateStack[64 * 1024];

void notify() {
  const int fd = wakeFd.load();
  if (fd < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
}

void emergencyRestore() {
  if (!armed.exchange(false)) return;
  std::size_t done = 0;
  // The descriptor does not block: a terminal that takes nothing is left as it is.
  for (int attempts = 0; done < restoreLength && attempts < 8; ++attempts) {
    const ssize_t n = write(ttyFd, restoreBytes + done, restoreLength - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  tcsetattr(ttyFd, TCSANOW, &savedSettings);
  // Mouse reports already on their way must not end up in the shell.
  tcflush(ttyFd, TCIFLUSH);
}

const struct sigaction* previousFor(int sig) {
  for (const Saved& s : saved) {
    if (s.signal == sig && s.replaced) return &s.previous;
  }
  return nullptr;
}

/// Gives the signal back to its previous disposition (the default when it was ignored) and
/// raises it again; it arrives once the handler returns.
void reraise(int sig) {
  struct sigaction action {};
  const struct sigaction* previous = previousFor(sig);
  if (previous != nullptr && previous->sa_handler != SIG_IGN) {
    action = *previous;
  } else {
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
  }
  sigaction(sig, &action, nullptr);
  raise(sig);
}

void onTermination(int sig) {
  const int savedErrno = errno;
  int none = 0;
  if (!termination.compare_exchange_strong(none, sig)) {
    emergencyRestore();
    reraise(sig);
  }
  notify();
  errno = savedErrno;
}

void onCrash(int sig) {
  emergencyRestore();
  reraise(sig);
}

void onResize(int) {
  const int savedErrno = errno;
  resized.store(true);
  notify();
  errno = savedErrno;
}

void onContinue(int) {
  const int savedErrno = errno;
  continued.store(true);
  notify();
  errno = savedErrno;
}

void onSuspend(int) {
  const int savedErrno = errno;
  // Only a SIGCONT that comes after this request ends the suspension before it begins.
  continued.store(false);
  suspendAsked.store(true);
  notify();
  errno = savedErrno;
}

void installHandler(Saved& slot, int sig, void (*handler)(int), bool keepIgnored) {
  slot = Saved{};
  slot.signal = sig;
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) != 0) return;
  if (keepIgnored && current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  // Other threads' system calls resume after a handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  if (sigaction(sig, &action, &slot.previous) == 0) slot.replaced = true;
}

/// Gives this thread the alternate stack unless it has one already.
void useAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
}

}  // namespace

bool install(int pipeFd, int terminalFd, const termios& settings, const std::string& bytes) {
  if (installed.exchange(true)) return false;
  termination.store(0);
  resized.store(false);
  continued.store(false);
  suspendAsked.store(false);
  ttyFd = terminalFd;
  savedSettings = settings;
  restoreLength = std::min(bytes.size(), sizeof restoreBytes);
  std::memcpy(restoreBytes, bytes.data(), restoreLength);
  wakeFd.store(pipeFd);
  armed.store(true);

  useAlternateStack();
  std::size_t i = 0;
  for (int sig : terminationSignals) installHandler(saved[i++], sig, onTermination, true);
  // The C library keeps the real-time signals below SIGRTMIN for itself.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    installHandler(saved[i++], sig, onTermination, true);
  }
  for (int sig : crashSignals) installHandler(saved[i++], sig, onCrash, false);
  installHandler(saved[i++], SIGWINCH, onResize, false);
  installHandler(saved[i++], SIGCONT, onContinue, false);
  installHandler(saved[i++], SIGTSTP, onSuspend, true);
  return true;
}

void uninstall() {
  if (!installed.load()) return;
  armed.store(false);
  for (Saved& s : saved) {
    if (s.replaced) sigaction(s.signal, &s.previous, nullptr);
    s.replaced = false;
  }
  wakeFd.store(-1);
  installed.store(false);
}

void disarm() { armed.store(false); }

int terminationSignal() { return termination.load(); }

bool takeResize() { return resized.exchange(false); }

bool takeContinued() { return continued.exchange(false); }

bool takeSuspend() { return suspendAsked.exchange(false); }

void stopProcess() {
  const struct sigaction* previous = previousFor(SIGTSTP);
  if (previous == nullptr) return;
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &only, &before);
  // A SIGCONT since the request (the shell's `fg` on a busy machine) has ended the suspension
  // already: a stop now would have nothing left to continue it. Otherwise the whole process
  // stops here; raise() returns once it is continued.
  if (!continued.load()) raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace term::signal_relay

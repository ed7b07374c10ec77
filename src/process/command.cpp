#include "process/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process/child.h"
#include "text/descriptor.h"
#include "text/errno_text.h"
#include "text/utf8.h"

namespace process {

namespace {

/// How often a watched call asks its watcher, and how long an interrupted program may take to
/// end before it is killed: together well under a second from the request to the end.
constexpr int watchIntervalMs = 50;
constexpr int interruptGraceMs = 400;

/// The call as its watcher is told of it: the program, then its arguments.
std::vector<std::string> announced(std::string_view name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

/// Waits for `pid` while asking `watcher` whenever its descriptor wakes the wait, and every
/// watchIntervalMs besides (for what no descriptor shows: the end of a lone ESC); on its
/// request ends the program's process group (SIGINT, then SIGKILL after a grace period) and
/// reports the interruption.
MaybeError watchedWait(pid_t pid, CallWatcher& watcher) {
  const text::Descriptor pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  const int wakeFd = watcher.wakeFd();
  MaybeError result;
  for (;;) {
    if (auto ended = waitChildFor(pid, pidFd.get(), watchIntervalMs, wakeFd)) {
      result = std::move(*ended);
      break;
    }
    if (!watcher.interruptRequested()) continue;
    kill(-pid, SIGINT);
    if (!waitChildFor(pid, pidFd.get(), interruptGraceMs)) {
      kill(-pid, SIGKILL);
      waitChildFor(pid, pidFd.get(), -1);
    }
    // Whatever the program started is ended with it.
    kill(-pid, SIGKILL);
    result = interruptedError();
    break;
  }
  return result;
}

/// What ends the reading of a program's output before the program ends it.
struct ReadStops {
  /// Readable once a stop may have been asked for (-1: none); the read then wakes at once.
  int wakeFd = -1;
  /// Asked each time the read wakes; true ends it.
  std::function<bool()> stopRequested;
  /// The longest wait between two questions (-1: only when `wakeFd` wakes the read).
  int askEveryMs = -1;
  /// When the program must have ended its output.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// How the reading of a program's output ended.
struct ProgramOutput {
  std::string text;
  /// More than captureLimit bytes came; the rest was read and dropped.
  bool cut = false;
  enum class End { Finished, Stopped, TimedOut } end = End::Finished;
  /// How the program ended (as runCommand says it); or why it could not be started.
  MaybeError error;
  bool started = false;
};

/// How long the next wait for output may last: -1 for no limit, 0 once the deadline is past.
int nextWaitMs(const ReadStops& stops) {
  if (!stops.deadline) return stops.askEveryMs;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*stops.deadline -
                                                                 std::chrono::steady_clock::now());
  const int leftMs = static_cast<int>(std::max<long>(left.count(), 0));
  return stops.askEveryMs < 0 ? leftMs : std::min(stops.askEveryMs, leftMs);
}

/// Reads `fd` to its end, keeping up to captureLimit bytes, unless `stops` end the reading
/// first.
ProgramOutput::End readOutput(int fd, const ReadStops& stops, ProgramOutput& output) {
  const bool waits = stops.wakeFd >= 0 || stops.askEveryMs >= 0 || stops.deadline;
  char buffer[16384];
  for (;;) {
    if (waits) {
      const int waitMs = nextWaitMs(stops);
      if (stops.deadline && waitMs == 0) return ProgramOutput::End::TimedOut;
      pollfd ready[2] = {{fd, POLLIN, 0}, {stops.wakeFd, POLLIN, 0}};
      poll(ready, stops.wakeFd >= 0 ? 2 : 1, waitMs);
      if (stops.stopRequested && stops.stopRequested()) return ProgramOutput::End::Stopped;
      if (ready[0].revents == 0) continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = captureLimit - output.text.size();
      const auto got = static_cast<std::size_t>(n);
      output.text.append(buffer, std::min(room, got));
      output.cut = output.cut || got > room;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return ProgramOutput::End::Finished;
    }
  }
}

/// Starts `name` with its output on a pipe, reads that, and waits for the program. A program
/// whose reading was stopped is killed: it only reads, nothing is lost by ending it at once.
ProgramOutput readProgram(std::string_view name, const std::vector<std::string>& args,
                          bool discardErrors, const ReadStops& stops) {
  ProgramOutput output;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    output.error = Error{"pipe: " + text::errnoText(errno)};
    return output;
  }
  text::Descriptor readEnd(fds[0]);
  text::Descriptor writeEnd(fds[1]);
  Started started = startChild(
      name, args, ChildOptions{.outputFd = writeEnd.get(), .discardErrors = discardErrors});
  // The child holds its own copy: the end of the output is seen once the program's copy closes.
  (void)writeEnd.close();
  if (started.error) {
    output.error = std::move(started.error);
    return output;
  }
  output.started = true;
  output.end = readOutput(readEnd.get(), stops, output);
  if (output.end != ProgramOutput::End::Finished) kill(started.pid, SIGKILL);
  (void)readEnd.close();
  output.error = waitChild(started.pid);
  return output;
}

/// A duration as Go writes it: "3s", "250ms".
std::string durationText(std::chrono::milliseconds duration) {
  const long count = static_cast<long>(duration.count());
  return count % 1000 == 0 ? std::to_string(count / 1000) + "s" : std::to_string(count) + "ms";
}

/// The length of `text` without an unfinished UTF-8 character at its end. A byte that cannot
/// begin a character is no unfinished one: it stays.
std::size_t wholeCharacters(std::string_view text) {
  std::size_t start = text.size();
  // At most three continuation bytes end the text before the lead byte of a character.
  for (int back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(text[--start]);
    if ((byte & 0xC0) != 0x80) {
      const auto need = static_cast<std::size_t>(std::max(text::utf8SequenceLength(byte), 1));
      return start + need <= text.size() ? text.size() : start;
    }
  }
  return text.size();
}

/// queryCommand once the interrupt was looked at before the start.
QueryOutput queryProgram(std::string_view name, const std::vector<std::string>& args,
                         CallWatcher* watcher, std::optional<std::chrono::milliseconds> timeLimit) {
  ReadStops stops;
  if (watcher != nullptr) {
    stops.wakeFd = watcher->wakeFd();
    stops.stopRequested = [watcher] { return watcher->interruptRequested(); };
    stops.askEveryMs = watchIntervalMs;
  }
  if (timeLimit) stops.deadline = std::chrono::steady_clock::now() + *timeLimit;
  ProgramOutput output = readProgram(name, args, true, stops);
  if (output.end == ProgramOutput::End::Finished && watcher != nullptr &&
      watcher->interruptRequested()) {
    output.end = ProgramOutput::End::Stopped;
  }
  switch (output.end) {
    case ProgramOutput::End::Stopped:
      output.error = interruptedError();
      break;
    case ProgramOutput::End::TimedOut:
      output.error = Error{"no answer within " + durationText(*timeLimit)};
      break;
    case ProgramOutput::End::Finished:
      break;
  }
  return QueryOutput{std::move(output.text), std::move(output.error)};
}

}  // namespace

MaybeError runCommand(std::string_view name, const std::vector<std::string>& args,
                      CallWatcher* watcher) {
  if (watcher == nullptr) {
    Started started = startChild(name, args, ChildOptions{});
    if (started.error) return started.error;
    return waitChild(started.pid);
  }
  // An interrupt that came before the call (during a slow write, say) starts nothing.
  if (watcher->interruptRequested()) return interruptedError();
  watcher->starting(announced(name, args));
  Started started = startChild(name, args, ChildOptions{.ownProcessGroup = true});
  if (started.error) return started.error;
  MaybeError result = watchedWait(started.pid, *watcher);
  // One that came as the call ended (one shorter than a look at the interrupt) ends the
  // sequence all the same: nothing after it runs.
  if (!(result && result->interrupted) && watcher->interruptRequested()) {
    return interruptedError();
  }
  return result;
}

QueryOutput queryCommand(std::string_view name, const std::vector<std::string>& args,
                         CallWatcher* watcher, std::optional<std::chrono::milliseconds> timeLimit) {
  if (watcher != nullptr && watcher->interruptRequested()) return {{}, interruptedError()};
  return queryProgram(name, args, watcher, timeLimit);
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

Capture captureCommand(std::string_view name, const std::vector<std::string>& args,
                       const Cancellation* cancel) {
  if (cancel != nullptr && cancel->cancelled()) return Capture{};
  ReadStops stops;
  if (cancel != nullptr) {
    stops.wakeFd = cancel->fd();
    stops.stopRequested = [cancel] { return cancel->cancelled(); };
    stops.askEveryMs = cancel->fd() >= 0 ? -1 : watchIntervalMs;
  }
  // One pipe for both streams keeps the order in which the program wrote them.
  ProgramOutput output = readProgram(name, args, false, stops);
  if (output.cut) output.text.resize(wholeCharacters(output.text));
  return Capture{std::move(output.text), output.cut};
}

QueryOutput ProcessRunner::queryWithin(std::string_view name, const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeLimit) {
  if (watcher_ != nullptr && watcher_->interruptRequested()) return {{}, interruptedError()};
  // It may wait for as long as the limit: shown like a call, so that the wait can be seen.
  if (watcher_ != nullptr) watcher_->starting(announced(name, args));
  return queryProgram(name, args, watcher_, timeLimit);
}

MaybeError ProcessRunner::checkRunnable(std::string_view name) {
  return lookPathOfProcess(name).error;
}

bool ProcessRunner::settle(std::string_view unit, std::chrono::milliseconds duration) {
  if (watcher_ != nullptr) {
    if (watcher_->interruptRequested()) return false;
    watcher_->settling(unit);
  }
  pollfd woken{watcher_ != nullptr ? watcher_->wakeFd() : -1, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    poll(&woken, woken.fd >= 0 ? 1 : 0,
         static_cast<int>(std::min<long>(left.count() + 1, watchIntervalMs)));
    if (watcher_ != nullptr && watcher_->interruptRequested()) return false;
  }
  return true;
}

}  // namespace process

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/error.h"

namespace process {

/// Watches the systemctl calls of a creation or a removal, which block their caller (the UI
/// thread) for as long as systemd takes.
class CallWatcher {
 public:
  virtual ~CallWatcher() = default;
  /// Before each call starts: its program and arguments, e.g. {"systemctl", "stop", "a.service"}.
  virtual void starting(const std::vector<std::string>& argv) = 0;
  /// Asked before each call starts, whenever wakeFd() wakes the wait on it and every few
  /// milliseconds while it runs, and when it ends; true ends it, and nothing after it runs.
  virtual bool interruptRequested() = 0;
  /// A descriptor that becomes readable whenever interruptRequested() may have turned true
  /// (input arrived, a signal came): the wait on a call watches it together with the program,
  /// so that an interrupt ends the call at once. -1: none.
  virtual int wakeFd() { return -1; }
  /// While a started unit is watched for a moment, to see whether it keeps running.
  virtual void settling(std::string_view unit) = 0;
};

/// Runs `name` (looked up on the process's PATH anew each time) with `args`, without a
/// shell, standard input from /dev/null and its output discarded; waits for it.
/// Absent when it ended with exit status 0; else "exit status N", "signal: killed",
/// "signal: segmentation fault (core dumped)", or a lookup or fork/exec error.
///
/// With a `watcher`, the program is ended as a shell's Ctrl-C would end it (SIGINT to its
/// process group, SIGKILL if it is still there a moment later) once the watcher asks for it;
/// the result is then an error with `interrupted` set. So it is when the watcher asks before
/// the program starts (it does not start) or by the time it ended.
MaybeError runCommand(std::string_view name, const std::vector<std::string>& args,
                      CallWatcher* watcher = nullptr);

/// What a query printed on its standard output, and how it ended.
struct QueryOutput {
  std::string text;
  /// As runCommand gives it: absent for exit status 0.
  MaybeError error;
};

/// Runs `name` like runCommand, but captures its standard output (up to captureLimit bytes;
/// standard error is discarded): for the questions asked of systemctl (show, list-units). With
/// a `watcher`, the program is killed once the watcher asks (it only reads), and the error is
/// marked `interrupted`, as it is when the watcher asks before it starts or by the time it
/// ended. The call is not announced to the watcher. With a `timeLimit`, a
/// program that has not ended by then is killed, and the error says that it did not answer
/// ("no answer within 3s").
QueryOutput queryCommand(std::string_view name, const std::vector<std::string>& args,
                         CallWatcher* watcher = nullptr,
                         std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

/// A request, from any thread, to end a capture early (its program only reads, so it is
/// killed at once).
class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void cancel();
  bool cancelled() const;
  /// Waits up to `timeout` for cancel(); true when it came.
  bool waitFor(std::chrono::milliseconds timeout) const;
  /// Readable once cancelled (-1 when the system gave none: then only cancelled() tells).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> cancelled_{false};
};

/// What a program printed, cut at captureLimit bytes.
struct Capture {
  std::string text;
  /// The program printed more than captureLimit bytes; the rest was read and dropped.
  bool cut = false;
  bool operator==(const Capture&) const = default;
};
inline constexpr std::size_t captureLimit = std::size_t{1} << 20;

/// Runs `name` like runCommand but captures standard output and standard error together,
/// in the order written, up to captureLimit bytes (never splitting a UTF-8 character). Every
/// failure is swallowed: whatever was captured is returned. When `cancel` is cancelled, the
/// program is killed and what came so far is returned.
Capture captureCommand(std::string_view name, const std::vector<std::string>& args,
                       const Cancellation* cancel = nullptr);

/// Runs the programs of unit management: the systemctl calls of a creation or a removal, the
/// captures of the details. ProcessRunner runs the programs; the tests use one that records
/// the calls instead.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// As runCommand: absent when the program ended with exit status 0.
  virtual MaybeError run(std::string_view name, const std::vector<std::string>& args) = 0;
  /// As queryCommand: a question that changes nothing.
  virtual QueryOutput query(std::string_view name, const std::vector<std::string>& args) = 0;
  /// As query, but announced like a call (it may take up to `timeLimit`), and a program that has
  /// not answered by `timeLimit` is killed: then an error says it did not answer.
  virtual QueryOutput queryWithin(std::string_view name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeLimit) = 0;
  /// As captureCommand: what the program printed, ended early once `cancel` is cancelled.
  virtual Capture capture(std::string_view name, const std::vector<std::string>& args,
                          const Cancellation* cancel) = 0;
  /// Absent when `name` would be found on PATH and could be run; else why not.
  virtual MaybeError checkRunnable(std::string_view name) = 0;
  /// Waits `duration` while `unit`, just started, settles; false when the wait was ended by a
  /// request to quit.
  virtual bool settle(std::string_view unit, std::chrono::milliseconds duration) = 0;
};

/// Runs each call with runCommand (queries with queryCommand, captures with captureCommand),
/// watched by `watcher` when there is one.
class ProcessRunner final : public CommandRunner {
 public:
  explicit ProcessRunner(CallWatcher* watcher = nullptr) : watcher_(watcher) {}
  MaybeError run(std::string_view name, const std::vector<std::string>& args) override {
    return runCommand(name, args, watcher_);
  }
  QueryOutput query(std::string_view name, const std::vector<std::string>& args) override {
    return queryCommand(name, args, watcher_);
  }
  QueryOutput queryWithin(std::string_view name, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeLimit) override;
  Capture capture(std::string_view name, const std::vector<std::string>& args,
                  const Cancellation* cancel) override {
    return captureCommand(name, args, cancel);
  }
  MaybeError checkRunnable(std::string_view name) override;
  bool settle(std::string_view unit, std::chrono::milliseconds duration) override;

 private:
  CallWatcher* watcher_;
};

}  // namespace process

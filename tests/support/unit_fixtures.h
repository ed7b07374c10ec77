#pragma once
// Helpers of the unit-management tests: temporary folders and stand-in programs.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/command.h"
#include "process_fixtures.h"
#include "unit/creation_outcome.h"
#include "unit/error.h"
#include "unit/listed_entries.h"
#include "unit/removal_outcome.h"
#include "unit/unit_file.h"

namespace unit::fixtures {

/// The calls of a creation of web.service that goes through: the enable, the one reload, the
/// start.
inline const std::vector<std::string> createCalls = {
    "systemctl <enable> <web.service> <--no-reload>", "systemctl <daemon-reload>",
    "systemctl <start> <web.service>"};

/// A creation's outcome for messages: its kind and error text.
inline std::string describe(const CreateOutcome& outcome) {
  return std::to_string(static_cast<int>(outcome.kind)) + " " +
         (outcome.error ? outcome.error->text : std::string());
}

/// What a removal's outcome says: the refusal's detail, else the error's text.
inline std::string said(const RemoveOutcome& outcome) {
  if (outcome.refusal) return outcome.refusal->detail;
  return outcome.error ? outcome.error->text : std::string();
}

/// A command runner that runs nothing: it records each call in the stand-in programs' form
/// ("systemctl <stop> <web.service>") and answers with the status set by failWith. Queries
/// (systemctl show, list-units) are answered from a small model of systemd's units: a unit it
/// was not told of is not found and inactive; a successful start or restart makes it active and
/// running (or what afterStart says), a stop inactive, a reset-failed a failed one inactive;
/// enable and disable set its UnitFileState; daemon-reload makes a unit without a FragmentPath
/// on disk not found (an alias a fresh unknown unit), but for one a test set during the reload
/// (what the reload loaded) and one systemd could not load (bad-setting, error). A show of
/// several units prints a block for each.
class RecordingRunner : public process::CommandRunner {
 public:
  using Properties = std::map<std::string, std::string>;

  MaybeError run(std::string_view name, const std::vector<std::string>& args) override {
    std::string line(name);
    for (const std::string& arg : args) line += " <" + arg + ">";
    calls_.push_back(std::move(line));
    if (interruptedHere()) return Error{"interrupted", true};
    setDuringCall_.clear();
    if (onCall_) onCall_(args);
    const std::string verb = args.empty() ? std::string() : args.front();
    const auto failing = failing_.find(verb);
    if (failing != failing_.end()) {
      return Error{"exit status " + std::to_string(failing->second), false, failing->second};
    }
    if (verb == "daemon-reload") {
      forgetUnitsWithoutFile();
      return std::nullopt;
    }
    if (args.size() >= 2) {
      // VERB UNIT OPTIONS..., or VERB OPTIONS... -- UNIT for a name that begins with "-".
      std::string unit = args.back();
      if (args[1] != "--" && !args[1].starts_with("-")) unit = args[1];
      if (verb == "start" || verb == "restart") {
        Properties& state = stateOf(unit);
        state["ActiveState"] = "active";
        state["SubState"] = "running";
        state["MainPID"] = "4242";
        state["LoadState"] = "loaded";
        // A start by hand counts the automatic restarts anew.
        state["NRestarts"] = "0";
        const auto after = afterStart_.find(unit);
        if (after != afterStart_.end()) {
          for (const auto& [key, value] : after->second) state[key] = value;
        }
      } else if (verb == "stop") {
        stateOf(unit)["ActiveState"] = "inactive";
        stateOf(unit)["SubState"] = "dead";
        stateOf(unit)["MainPID"] = "0";
      } else if (verb == "reset-failed" && stateOf(unit)["ActiveState"] == "failed") {
        stateOf(unit)["ActiveState"] = "inactive";
        stateOf(unit)["SubState"] = "dead";
      } else if (verb == "enable" || verb == "disable") {
        stateOf(unit)["UnitFileState"] = verb + "d";
      }
    }
    return std::nullopt;
  }

  process::QueryOutput query(std::string_view name, const std::vector<std::string>& args) override {
    std::string line(name);
    for (const std::string& arg : args) line += " <" + arg + ">";
    queries_.push_back(std::move(line));
    if (interruptedHere()) return {{}, Error{"interrupted", true}};
    if (onQuery_) onQuery_(args);
    if (queryError_) return {{}, Error{*queryError_, false, 1}};
    if (!unanswered_.empty() && std::find(args.begin(), args.end(), unanswered_) != args.end()) {
      return {{}, Error{"exit status 1", false, 1}};
    }
    if (!args.empty() && args.front() == "list-units") return {listUnits_, std::nullopt};
    std::vector<std::string> units;
    std::string wanted;
    bool afterDashes = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (!afterDashes && args[i] == "--") {
        afterDashes = true;
      } else if (!afterDashes && args[i].starts_with("--property=")) {
        wanted = args[i].substr(11);
      } else if (afterDashes || !args[i].starts_with("-")) {
        units.push_back(args[i]);
      }
    }
    // A pattern (after the names) asks for every running unit whose file changed on disk.
    const bool pattern = !units.empty() && units.back() == "*";
    if (pattern) units.pop_back();
    if (pattern && units.empty()) return {pendingReload_, std::nullopt};
    // No unit: the manager's own properties.
    if (units.empty()) units.emplace_back();
    std::string text;
    for (const std::string& unit : units) {
      if (!text.empty()) text += "\n";  // systemctl separates units by an empty line
      text += shownProperties(stateOf(unit), wanted);
    }
    if (pattern && !pendingReload_.empty()) text += "\n" + pendingReload_;
    return {text, std::nullopt};
  }

  /// A query with a time limit is answered as any query, unless the runner was told that
  /// systemd does not answer (setUnanswering): then it fails as one that ran out of time.
  process::QueryOutput queryWithin(std::string_view name, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeLimit) override {
    limits_.push_back(timeLimit);
    if (unanswering_) {
      std::string line(name);
      for (const std::string& arg : args) line += " <" + arg + ">";
      queries_.push_back(std::move(line));
      return {{}, Error{"no answer within " + std::to_string(timeLimit.count()) + "ms"}};
    }
    return query(name, args);
  }

  /// A capture is recorded like a call and prints what setCapture gave its program (nothing
  /// else); a capture cancelled before it starts prints nothing.
  process::Capture capture(std::string_view name, const std::vector<std::string>& args,
                           const process::Cancellation* cancel) override {
    std::string line(name);
    for (const std::string& arg : args) line += " <" + arg + ">";
    captures_.push_back(std::move(line));
    if (cancel != nullptr && cancel->cancelled()) return {};
    const auto printed = printed_.find(std::string(name));
    return {printed == printed_.end() ? std::string() : printed->second, false};
  }

  MaybeError checkRunnable(std::string_view name) override {
    if (!missing_) return std::nullopt;
    return Error{"exec: \"" + std::string(name) + "\": executable file not found in $PATH"};
  }

  bool settle(std::string_view, std::chrono::milliseconds duration) override {
    settled_ += duration;
    return true;
  }

  /// The user asks to quit during the call or query number `step` (from 0, calls and queries
  /// counted together): it ends interrupted, and so does every one after it.
  void interruptAt(int step) { interruptAt_ = step; }
  /// How many calls and queries there were.
  int steps() const { return steps_; }

  /// Makes `systemctl SUBCOMMAND` end with `status` (0: success).
  void failWith(const std::string& subcommand, int status) {
    if (status == 0) {
      failing_.erase(subcommand);
    } else {
      failing_[subcommand] = status;
    }
  }
  /// Runs `effect` at each call, as the program would act (disable removing a link).
  void onCall(std::function<void(const std::vector<std::string>&)> effect) {
    onCall_ = std::move(effect);
  }
  /// Runs `effect` at each query, as another program would act meanwhile.
  void onQuery(std::function<void(const std::vector<std::string>&)> effect) {
    onQuery_ = std::move(effect);
  }
  /// Sets what systemd holds of `unit` now.
  void setUnit(const std::string& unit, const Properties& properties) {
    for (const auto& [key, value] : properties) stateOf(unit)[key] = value;
    setDuringCall_.insert(unit);
  }
  /// What `unit` turns into once started: a unit that dies at once.
  void afterStart(const std::string& unit, Properties properties) {
    afterStart_[unit] = std::move(properties);
  }
  /// What list-units prints.
  void setListUnits(std::string text) { listUnits_ = std::move(text); }
  /// What systemctl show prints for the running units whose files changed on disk (Id and
  /// NeedDaemonReload of each, separated by empty lines).
  void setPendingReload(std::string text) { pendingReload_ = std::move(text); }
  /// Sets what systemd's manager holds (UnitPath, Version).
  void setManager(const Properties& properties) { setUnit("", properties); }
  /// Every query fails with this text.
  void failQueries(std::string text) { queryError_ = std::move(text); }
  /// A show of `unit` fails with exit status 1 (other questions are answered).
  /// The queries with `word` among their arguments (a unit, "list-units") fail.
  void failShowOf(std::string word) { unanswered_ = std::move(word); }
  /// systemctl is not on PATH.
  void setSystemctlMissing() { missing_ = true; }
  /// Queries with a time limit get no answer in time.
  void setUnanswering() { unanswering_ = true; }
  /// What a capture of `program` prints.
  void setCapture(const std::string& program, std::string text) {
    printed_[program] = std::move(text);
  }

  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<std::string>& queries() const { return queries_; }
  const std::vector<std::string>& captures() const { return captures_; }
  /// The time limits of the queries given one, in order.
  const std::vector<std::chrono::milliseconds>& limits() const { return limits_; }
  std::chrono::milliseconds settled() const { return settled_; }

 private:
  /// Counts a call or a query; whether the user asked to quit by then.
  bool interruptedHere() {
    const int step = steps_++;
    return interruptAt_ >= 0 && step >= interruptAt_;
  }

  static Properties fresh(const std::string& unit) {
    return {{"Id", unit},           {"LoadState", "not-found"},
            {"FragmentPath", ""},   {"ActiveState", "inactive"},
            {"SubState", "dead"},   {"Result", "success"},
            {"NRestarts", "0"},     {"ExecMainCode", "0"},
            {"ExecMainStatus", "0"}};
  }
  /// The lines systemctl show prints of `state` for the comma-separated keys `wanted`; a value
  /// holding line feeds is one key printed on several lines (ExecStartEx= of two commands).
  static std::string shownProperties(const Properties& state, const std::string& wanted) {
    std::string text;
    std::size_t from = 0;
    while (from <= wanted.size()) {
      const std::size_t comma = std::min(wanted.find(',', from), wanted.size());
      const std::string key = wanted.substr(from, comma - from);
      const auto value = state.find(key);
      std::string shown = value == state.end() ? std::string() : value->second;
      for (std::size_t at = 0; (at = shown.find('\n', at)) != std::string::npos;
           at += key.size() + 2) {
        shown.insert(at + 1, key + "=");
      }
      text += key + "=" + shown + "\n";
      from = comma + 1;
    }
    return text;
  }

  /// daemon-reload: a unit whose file is gone is no longer found under its name (a stopped one,
  /// or one that was never started); what runs stays loaded from memory in systemd, but not here.
  void forgetUnitsWithoutFile() {
    for (auto& [unit, state] : units_) {
      const std::string fragment = state["FragmentPath"];
      std::error_code ignored;
      // What a test set while the reload ran is what it loaded; a unit systemd could not load
      // (bad-setting, error) has a file that stays.
      if (setDuringCall_.count(unit) != 0 || state["LoadState"] == "not-found" ||
          state["LoadState"] == "bad-setting" || state["LoadState"] == "error" ||
          (!fragment.empty() &&
           std::filesystem::exists(std::filesystem::symlink_status(fragment, ignored)))) {
        continue;
      }
      // An alias whose link is gone names nothing: a fresh unknown unit.
      if (state["Id"] != unit) state = fresh(unit);
      state["LoadState"] = "not-found";
      state["FragmentPath"] = "";
      state["UnitFileState"] = "";
    }
  }

  Properties& stateOf(const std::string& unit) {
    auto [it, added] = units_.try_emplace(unit);
    if (added) it->second = fresh(unit);
    return it->second;
  }

  std::vector<std::string> calls_;
  std::function<void(const std::vector<std::string>&)> onQuery_;
  int interruptAt_ = -1;
  int steps_ = 0;
  std::vector<std::string> queries_;
  std::map<std::string, int> failing_;
  std::function<void(const std::vector<std::string>&)> onCall_;
  /// The units a test set during the call being run.
  std::set<std::string> setDuringCall_;
  std::map<std::string, Properties> units_;
  std::map<std::string, Properties> afterStart_;
  std::string listUnits_;
  std::string pendingReload_;
  std::optional<std::string> queryError_;
  std::string unanswered_;
  bool missing_ = false;
  bool unanswering_ = false;
  std::vector<std::string> captures_;
  std::map<std::string, std::string> printed_;
  std::vector<std::chrono::milliseconds> limits_;
  std::chrono::milliseconds settled_{0};
};

/// Waits until the clock that stamps files has passed every change made so far to `names` in
/// `directory`, so that a list read then counts those changes as made before it; the time then.
inline FileTime waitForFileClockAfterChanges(std::string_view directory,
                                             const std::vector<std::string>& names) {
  FileTime last = fileClockNow();
  for (const std::string& name : names) {
    const std::optional<EntryStamp> stamp = stampEntry(std::string(directory) + "/" + name);
    if (stamp && stamp->changed > last) last = stamp->changed;
  }
  FileTime now = fileClockNow();
  while (now <= last) {
    // The coarse clock moves on within a few milliseconds.
    std::this_thread::yield();
    now = fileClockNow();
  }
  return now;
}

/// What a list read now shows of `names` in `directory`, read once the file clock has passed
/// every change made to them so far.
inline ListedEntries listedAfterChanges(std::string_view directory,
                                        std::vector<std::string> names) {
  const FileTime now = waitForFileClockAfterChanges(directory, names);
  std::sort(names.begin(), names.end());
  return ListedEntries{now, std::move(names), {}};
}

/// What systemd shows of webConfig()'s unit, loaded from its file alone (assembledProperties).
inline RecordingRunner::Properties webAsAssembled() {
  return {{"LoadState", "loaded"},
          {"ExecStartEx",
           "{ path=/usr/bin/web ; argv[]=/usr/bin/web --port 80 ; flags= ; start_time=[n/a] ; "
           "pid=0 ; code=(null) ; status=0/0 }"},
          {"User", "www-data"},
          {"WorkingDirectory", "/srv/web"},
          {"Description", "Web server"},
          {"Type", "simple"},
          {"Restart", "on-failure"},
          {"DropInPaths", ""},
          {"Conflicts", "shutdown.target"}};
}

/// The configuration most tests create.
inline ServiceConfig webConfig() {
  return ServiceConfig{"web.service", "Web server", "www-data", "/usr/bin/web --port 80",
                       "/srv/web"};
}

/// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

/// Runs `body` in a child process that has a mount namespace of its own, so that it can
/// mount read-only or tiny file systems over a test folder without the rest of the machine
/// seeing them. Returns the text that `body` returns, or "SKIP reason" when the namespace
/// cannot be had here.
inline std::string inPrivateMountNamespace(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("SKIP pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    if (unshare(CLONE_NEWNS) != 0) {
      result = std::string("SKIP unshare: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      result = std::string("SKIP private mounts: ") + std::strerror(errno);
    } else {
      result = body();
    }
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

/// Runs `body` as inPrivateMountNamespace does, with `folder` bound read-only over itself there.
inline std::string withReadOnlyFolder(const std::string& folder,
                                      const std::function<std::string()>& body) {
  return inPrivateMountNamespace([&] {
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string("SKIP read-only bind mount: ") + std::strerror(errno);
    }
    return body();
  });
}

using process::fixtures::folderNames;
using process::fixtures::readFile;
using process::fixtures::ScopedCwd;
using process::fixtures::ScopedEnv;
using process::fixtures::StandInTools;
using process::fixtures::TempDir;
using process::fixtures::writeFile;

}  // namespace unit::fixtures

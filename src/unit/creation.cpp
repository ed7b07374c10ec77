#include "unit/creation.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unit/file_replace.h"
#include "unit/paths.h"
#include "unit/rules.h"
#include "unit/systemctl.h"

namespace unit {

namespace {

using Kind = CreateOutcome::Kind;
using Reason = CreateRefusal::Reason;

/// The outcome that ends a creation before its last step; nothing while it goes on.
using Ending = std::optional<CreateOutcome>;

/// What systemd holds of a unit before it is written: who it is, where it comes from, whether
/// it runs.
constexpr std::string_view knownProperties =
    "Id,LoadState,FragmentPath,ActiveState,SubState,NRestarts";
/// What tells whether a started unit keeps running, and why not.
constexpr std::string_view runningProperties =
    "ActiveState,SubState,Result,NRestarts,ExecMainCode,ExecMainStatus";

CreateOutcome refused(CreateRefusal refusal) {
  return CreateOutcome{Kind::Refused, std::move(refusal), std::nullopt};
}

CreateOutcome failed(Kind kind, Error error) {
  return CreateOutcome{kind, std::nullopt, std::move(error)};
}

/// Whether `fragment`, the file systemd loads for the unit, is the entry at `path` that the
/// new file replaces: that very file, or a link there to it (a unit linked in from elsewhere).
/// A mask at `path` counts too.
bool isEntryAt(const std::string& fragment, const std::string& path) {
  if (fragment == path) return true;
  char* resolvedPath = realpath(path.c_str(), nullptr);
  char* resolvedFragment = realpath(fragment.c_str(), nullptr);
  const bool same = resolvedPath != nullptr && resolvedFragment != nullptr &&
                    std::string_view(resolvedPath) == resolvedFragment &&
                    std::string_view(resolvedPath) != "/dev/null";
  free(resolvedPath);
  free(resolvedFragment);
  return same;
}

/// Refuses what the unit file could not carry, a user that does not exist and a machine
/// without systemctl.
Ending checkConfig(const ServiceConfig& conf, CommandRunner& runner) {
  if (const std::optional<ConfigRefusal> refusal = checkServiceConfig(conf)) {
    return refused({Reason::Field, *refusal, {}});
  }
  // systemd reads the value without the blanks at its ends.
  if (!userExists(unitFileValue(conf.User))) {
    return refused({Reason::Field, {ConfigField::User, ConfigProblem::UnknownUser}, {}});
  }
  if (MaybeError missing = runner.checkRunnable("systemctl")) {
    return refused({Reason::NoSystemctl, {}, missing->text});
  }
  return std::nullopt;
}

/// Asks systemd what it holds of the name (into `before`), and refuses a name that systemd
/// already loads from another file than `path` (a unit shipped in /lib, an alias of another
/// unit, a generated one): it is not new, and a file here would silently take its place.
Ending checkName(const ServiceConfig& conf, const std::string& path, CommandRunner& runner,
                 Properties& before) {
  ShownUnit known = showUnit(runner, conf.Name, knownProperties);
  if (known.error && known.error->interrupted) return failed(Kind::StartFailed, *known.error);
  before = std::move(known.properties);
  if (known.error || property(before, "Id").empty()) {
    return refused({Reason::StateUnknown,
                    {},
                    known.error ? known.error->text : "systemctl show printed no unit"});
  }
  const std::string fragment = property(before, "FragmentPath");
  const bool unknown = property(before, "LoadState") == "not-found";
  if (property(before, "Id") != conf.Name || (!unknown && !isEntryAt(fragment, path))) {
    return refused({Reason::NameInUse, {}, fragment.empty() ? property(before, "Id") : fragment});
  }
  return std::nullopt;
}

/// Runs `args`, whose failure does not stop the creation; only an interrupt ends it.
Ending runIgnoringFailure(CommandRunner& runner, const std::vector<std::string>& args) {
  MaybeError ignored = runner.run("systemctl", args);
  if (ignored && ignored->interrupted) return failed(Kind::StartFailed, *ignored);
  return std::nullopt;
}

/// Loads the new file and enables the unit. Nothing is rolled back: a unit that fails to start
/// stays written and enabled, so that its status can be read and the unit fixed or removed.
Ending reloadAndEnable(const ServiceConfig& conf, CommandRunner& runner) {
  if (Ending ended = runIgnoringFailure(runner, {"daemon-reload"})) return ended;
  return runIgnoringFailure(runner, systemctlUnitArgs("enable", conf.Name));
}

/// Starts the unit, or restarts it when it was running (`before`): a running unit keeps its
/// old process through a start, and the new definition takes effect only with a restart. A
/// unit that failed, or fails again and again (systemd restarted it: it may be running for a
/// moment or waiting for the next try), is reset first, start limit included, so that a
/// corrected definition starts.
Ending bringUp(const ServiceConfig& conf, const Properties& before, CommandRunner& runner) {
  const std::string activeState = property(before, "ActiveState");
  const std::string restarts = property(before, "NRestarts");
  if (activeState == "failed" || property(before, "SubState") == "auto-restart" ||
      (!restarts.empty() && restarts != "0")) {
    if (Ending ended = runIgnoringFailure(runner, systemctlUnitArgs("reset-failed", conf.Name))) {
      return ended;
    }
  }
  const char* verb = isRunningState(activeState) ? "restart" : "start";
  if (MaybeError error = runner.run("systemctl", systemctlUnitArgs(verb, conf.Name))) {
    return failed(Kind::StartFailed, *error);
  }
  return std::nullopt;
}

/// systemd's account of a unit that was restarted after a failure and runs again: the main
/// process's exit is known only between two runs, so the unit is watched a moment longer for one
/// (a program that ends at once is soon caught between runs, or in its start limit); else the
/// account says how often it was restarted.
std::string accountOfARestartedUnit(const std::string& name, CommandRunner& runner,
                                    const Properties& running) {
  constexpr auto step = std::chrono::milliseconds(50);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!runner.settle(name, step)) break;
    const ShownUnit now = showUnit(runner, name, runningProperties);
    if (now.error) break;
    if (property(now.properties, "ActiveState") != "active") return unitFailure(now.properties);
  }
  return unitFailure(running) + ", restarted " + property(running, "NRestarts") + " times";
}

/// One look at a started unit, `last` at the end of the settle time: the end of the creation
/// when it no longer runs as it should.
Ending judgeStartedUnit(const ServiceConfig& conf, const Properties& state, bool last,
                        CommandRunner& runner) {
  const std::string active = property(state, "ActiveState");
  const bool restarted =
      !property(state, "NRestarts").empty() && property(state, "NRestarts") != "0";
  if (restarted && active == "active") {
    // It failed and runs again: its account is that of a run that ended.
    return failed(Kind::NotRunning, Error{accountOfARestartedUnit(conf.Name, runner, state)});
  }
  const bool running = active == "active" || active == "activating";
  if (!running || property(state, "SubState") == "auto-restart" || restarted ||
      (last && active != "active")) {
    return failed(Kind::NotRunning, Error{unitFailure(state)});
  }
  return std::nullopt;
}

/// Watches the started unit for settleTime. systemctl start of a simple service returns before
/// its program runs: only a moment later does systemd know whether it could be executed, and
/// whether it stays up. The checks keep to their times: the time a check takes comes off the
/// wait for the next, so the watch costs the settle time and one check, not five checks more.
Ending watchSettling(const ServiceConfig& conf, CommandRunner& runner) {
  constexpr auto step = settleTime / 5;
  auto checkTook = std::chrono::milliseconds(0);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!runner.settle(conf.Name, std::max(step - checkTook, std::chrono::milliseconds(0)))) {
      return failed(Kind::StartFailed, Error{"interrupted", true});
    }
    const auto checkStarted = std::chrono::steady_clock::now();
    const ShownUnit now = showUnit(runner, conf.Name, runningProperties);
    checkTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - checkStarted);
    if (now.error) return failed(Kind::StartFailed, *now.error);
    if (Ending ended =
            judgeStartedUnit(conf, now.properties, waited + step >= settleTime, runner)) {
      return ended;
    }
  }
  return std::nullopt;
}

}  // namespace

CreateOutcome createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                   CommandRunner& runner) {
  if (Ending refusal = checkConfig(conf, runner)) return *refusal;
  const std::string path = unitFilePath(directory, conf.Name);
  Properties before;
  if (Ending refusal = checkName(conf, path, runner, before)) return *refusal;
  if (MaybeError error = replaceFile(path, renderUnitFile(conf))) {
    return failed(Kind::WriteFailed, *error);
  }
  if (Ending interrupted = reloadAndEnable(conf, runner)) return *interrupted;
  if (Ending notStarted = bringUp(conf, before, runner)) return *notStarted;
  if (Ending notRunning = watchSettling(conf, runner)) return *notRunning;
  const bool wasRunning = isRunningState(property(before, "ActiveState"));
  return CreateOutcome{wasRunning ? Kind::Restarted : Kind::Started, std::nullopt, std::nullopt};
}

}  // namespace unit

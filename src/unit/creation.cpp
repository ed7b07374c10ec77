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

/// Asks systemd what it holds of the unit (into `before`), and refuses a name that systemd
/// already loads from another file than `path` (a unit shipped in /lib, an alias of another
/// unit, a generated one): it is not new, and a file here would silently take its place.
Ending checkName(const UnitCalls& unit, const std::string& path, Properties& before) {
  ShownUnit known = unit.show(knownProperties);
  if (known.error && known.error->interrupted) return failed(Kind::StartFailed, *known.error);
  before = std::move(known.properties);
  if (known.error || property(before, "Id").empty()) {
    return refused({Reason::StateUnknown,
                    {},
                    known.error ? known.error->text : "systemctl show printed no unit"});
  }
  const std::string fragment = property(before, "FragmentPath");
  const bool unknown = property(before, "LoadState") == "not-found";
  if (property(before, "Id") != unit.unit() || (!unknown && !isEntryAt(fragment, path))) {
    return refused({Reason::NameInUse, {}, fragment.empty() ? property(before, "Id") : fragment});
  }
  return std::nullopt;
}

/// A call whose failure does not stop the creation; only an interrupt ends it.
Ending ignoringFailure(MaybeError result) {
  if (result && result->interrupted) return failed(Kind::StartFailed, *result);
  return std::nullopt;
}

/// Loads the new file and enables the unit. Nothing is rolled back: a unit that fails to start
/// stays written and enabled, so that its status can be read and the unit fixed or removed.
Ending reloadAndEnable(const UnitCalls& unit, CommandRunner& runner) {
  if (Ending ended = ignoringFailure(reloadDaemon(runner))) return ended;
  return ignoringFailure(unit.run("enable"));
}

/// Starts the unit, or restarts it when it was running (`before`): a running unit keeps its
/// old process through a start, and the new definition takes effect only with a restart. A
/// unit that failed, or fails again and again (systemd restarted it: it may be running for a
/// moment or waiting for the next try), is reset first, start limit included, so that a
/// corrected definition starts.
Ending bringUp(const UnitCalls& unit, const Properties& before) {
  const std::string activeState = property(before, "ActiveState");
  const std::string restarts = property(before, "NRestarts");
  if (activeState == "failed" || property(before, "SubState") == "auto-restart" ||
      (!restarts.empty() && restarts != "0")) {
    if (Ending ended = ignoringFailure(unit.run("reset-failed"))) return ended;
  }
  if (MaybeError error = unit.run(isRunningState(activeState) ? "restart" : "start")) {
    return failed(Kind::StartFailed, *error);
  }
  return std::nullopt;
}

/// systemd's account of a unit that was restarted after a failure and runs again: the main
/// process's exit is known only between two runs, so the unit is watched a moment longer for one
/// (a program that ends at once is soon caught between runs, or in its start limit); else the
/// account of the run that failed (with how often it was restarted).
std::string accountOfARestartedUnit(const UnitCalls& unit, const Properties& running) {
  constexpr auto step = std::chrono::milliseconds(50);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!unit.settle(step)) break;
    const ShownUnit now = unit.show(runningProperties);
    if (now.error) break;
    if (property(now.properties, "ActiveState") != "active") return unitFailure(now.properties);
  }
  return unitFailure(running);
}

/// One look at a started unit, `last` at the end of the settle time: the end of the creation
/// when it no longer runs as it should.
Ending judgeStartedUnit(const UnitCalls& unit, const Properties& state, bool last) {
  const std::string active = property(state, "ActiveState");
  const bool restarted =
      !property(state, "NRestarts").empty() && property(state, "NRestarts") != "0";
  if (restarted && active == "active") {
    // It failed and runs again: its account is that of a run that ended.
    return failed(Kind::NotRunning, Error{accountOfARestartedUnit(unit, state)});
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
Ending watchSettling(const UnitCalls& unit) {
  constexpr auto step = settleTime / 5;
  auto checkTook = std::chrono::milliseconds(0);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!unit.settle(std::max(step - checkTook, std::chrono::milliseconds(0)))) {
      return failed(Kind::StartFailed, Error{"interrupted", true});
    }
    const auto checkStarted = std::chrono::steady_clock::now();
    const ShownUnit now = unit.show(runningProperties);
    checkTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - checkStarted);
    if (now.error) return failed(Kind::StartFailed, *now.error);
    if (Ending ended = judgeStartedUnit(unit, now.properties, waited + step >= settleTime)) {
      return ended;
    }
  }
  return std::nullopt;
}

}  // namespace

CreateOutcome createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                   CommandRunner& runner) {
  if (Ending refusal = checkConfig(conf, runner)) return *refusal;
  const UnitCalls unit(runner, conf.Name);
  const std::string path = unitFilePath(directory, conf.Name);
  Properties before;
  if (Ending refusal = checkName(unit, path, before)) return *refusal;
  if (MaybeError error = replaceFile(path, renderUnitFile(conf))) {
    return failed(Kind::WriteFailed, *error);
  }
  if (Ending interrupted = reloadAndEnable(unit, runner)) return *interrupted;
  if (Ending notStarted = bringUp(unit, before)) return *notStarted;
  if (Ending notRunning = watchSettling(unit)) return *notRunning;
  const bool wasRunning = isRunningState(property(before, "ActiveState"));
  return CreateOutcome{wasRunning ? Kind::Restarted : Kind::Started, std::nullopt, std::nullopt};
}

}  // namespace unit

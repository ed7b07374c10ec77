#include "unit/creation.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/path.h"
#include "unit/assembled_unit.h"
#include "unit/file_replace.h"
#include "unit/listed_entries.h"
#include "unit/paths.h"
#include "unit/removal_checks.h"
#include "unit/rules.h"
#include "unit/systemctl.h"
#include "unit/user_database.h"

namespace unit {

namespace {

using Kind = CreateOutcome::Kind;
using Reason = CreateRefusal::Reason;

/// The outcome that ends a creation before its last step; nothing while it goes on.
using Ending = std::optional<CreateOutcome>;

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

/// Refuses what the unit file could not carry, a name enable passes over, a machine without
/// systemctl, a systemd that does not answer, and a user that does not exist or belongs to
/// systemd's dynamic range.
Ending checkConfig(const ServiceConfig& conf, CommandRunner& runner) {
  if (const std::optional<ConfigRefusal> refusal = checkServiceConfig(conf)) {
    return refused({Reason::Field, *refusal, {}});
  }
  if (isHiddenUnitName(conf.Name)) {
    return refused({Reason::Field, {ConfigField::Name, ConfigProblem::HiddenName}, {}});
  }
  if (MaybeError missing = runner.checkRunnable("systemctl")) {
    return refused({Reason::NoSystemctl, {}, missing->text});
  }
  // Before any question that could wait for systemd as long as systemctl does (25 s, 90 s for a
  // job): with nss-systemd, even the user's look-up asks it.
  if (MaybeError silent = probeSystemd(runner)) {
    if (silent->interrupted) return failed(Kind::StartFailed, *silent);
    // An exit status is an answer: systemd could not be asked, but it did not keep us waiting.
    return refused(
        {silent->exitStatus != 0 ? Reason::StateUnknown : Reason::NoAnswer, {}, silent->text});
  }
  // systemd reads the value without the blanks at its ends.
  const std::optional<uid_t> uid = userId(unitFileValue(conf.User));
  if (!uid) return refused({Reason::Field, {ConfigField::User, ConfigProblem::UnknownUser}, {}});
  if (isDynamicUid(*uid)) {
    return refused({Reason::Field, {ConfigField::User, ConfigProblem::DynamicUser}, {}});
  }
  return std::nullopt;
}

/// Refuses to overwrite an entry that the list did not show, or that changed since it was read.
Ending checkListed(const ServiceConfig& conf, std::string_view directory,
                   const ListedEntries* listed) {
  if (listed == nullptr) return std::nullopt;
  switch (listedState(*listed, directory, conf.Name)) {
    case ListedState::Absent:
    case ListedState::Unchanged:
      return std::nullopt;
    case ListedState::Appeared:
      return refused({Reason::AppearedSinceListed, {}, {}});
    case ListedState::Changed:
      return refused({Reason::ChangedSinceListed, {}, {}});
  }
  return std::nullopt;
}

/// The units of `units` that run; nothing is asked when there are none. shutdown.target, which
/// every service conflicts with, runs only while the machine goes down.
Ending checkNoneRunning(std::vector<std::string> units, CommandRunner& runner) {
  std::erase(units, "shutdown.target");
  const ShownUnits shown = showUnits(runner, units, "Id,ActiveState");
  if (shown.error && shown.error->interrupted) return failed(Kind::StartFailed, *shown.error);
  if (shown.error) return refused({Reason::StateUnknown, {}, shown.error->text});
  const std::vector<std::string> running =
      unitsWhere(shown.units, "ActiveState", {"active", "activating", "reloading"});
  if (!running.empty()) return refused({Reason::ConflictsWithRunning, {}, running.front()});
  return std::nullopt;
}

/// Refuses a name for which a file lies in another folder of systemd's search path than
/// `directory`: a packaged unit under a mask or an edited copy here, a runtime copy in /run.
/// systemd would run it again once the entry here goes, and a file here takes its place for good.
Ending checkSearchPath(const ServiceConfig& conf, std::string_view directory,
                       CommandRunner& runner) {
  const ShownUnits manager = showUnitSearchPath(runner);
  if (manager.error && manager.error->interrupted) {
    return failed(Kind::StartFailed, *manager.error);
  }
  if (manager.error) return refused({Reason::StateUnknown, {}, manager.error->text});
  if (manager.units.empty()) return std::nullopt;
  const std::string own = text::cleanPath(directory);
  for (const std::string& folder : shownList(property(manager.units.front(), "UnitPath"))) {
    if (text::cleanPath(folder) == own) continue;
    const std::string path = unitFilePath(folder, conf.Name);
    struct stat entry {};
    if (lstat(path.c_str(), &entry) == 0) return refused({Reason::NameInUse, {}, path});
  }
  return std::nullopt;
}

/// The folder of the file at `path`, with its slash.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

/// Asks systemd what it holds of the unit (into `before`), and refuses a name that systemd
/// already loads from another file than `path` (a unit shipped in /lib, an alias of another
/// unit, a generated one): it is not new, and a file here would silently take its place.
Ending checkName(const UnitCalls& unit, const std::string& path, CommandRunner& runner,
                 Properties& before) {
  ShownUnit known = unit.show(knownProperties);
  if (known.error && known.error->interrupted) return failed(Kind::StartFailed, *known.error);
  // A name systemd still resolves through a link that is gone (a deletion of an alias cut off
  // before its reload) is no name in use: systemd is reloaded, and asked again.
  if (!known.error && resolvesThroughVanishedLink(unit.unit(), known.properties,
                                                  unitSearchPlaces(directoryOf(path)))) {
    MaybeError reloaded = reloadDaemon(runner);
    if (reloaded && reloaded->interrupted) return failed(Kind::StartFailed, *reloaded);
    known = unit.show(knownProperties);
    if (known.error && known.error->interrupted) return failed(Kind::StartFailed, *known.error);
  }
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
  // A start stops the running units that conflict with the new one.
  return checkNoneRunning(shownList(property(before, "ConflictedBy")), runner);
}

/// A call whose failure does not stop the creation; only an interrupt ends it.
Ending ignoringFailure(MaybeError result) {
  if (result && result->interrupted) return failed(Kind::StartFailed, *result);
  return std::nullopt;
}

/// The running units whose files changed on disk: the reload will apply their changes too. Only
/// a note: a failed question leaves it empty.
std::vector<std::string> unitsPendingReload(const ServiceConfig& conf, CommandRunner& runner) {
  const ShownUnits pending = showRunningUnitsPendingReload(runner);
  std::vector<std::string> units = unitsWhere(pending.units, "NeedDaemonReload", {"yes"});
  std::erase(units, conf.Name);
  std::sort(units.begin(), units.end());
  return units;
}

/// Compares what systemd assembled of the unit just loaded with what its file says. A drop-in
/// that changes a setting of the file (or leaves the unit unloadable), or that makes the unit
/// conflict with a running one, refuses the creation. Without drop-ins the unit is its file,
/// which the rules of checkServiceConfig make systemd read as written.
Ending checkAssembled(const ServiceConfig& conf, const Properties& before, CommandRunner& runner) {
  const ShownUnits shown = showUnits(runner, {conf.Name}, assembledProperties);
  if (shown.error && shown.error->interrupted) return failed(Kind::StartFailed, *shown.error);
  if (shown.error || shown.units.empty()) {
    return refused({Reason::StateUnknown,
                    {},
                    shown.error ? shown.error->text : "systemctl show printed no unit"});
  }
  const Properties& assembled = shown.units.front();
  const std::vector<std::string> dropIns = shownList(property(assembled, "DropInPaths"));
  if (dropIns.empty()) return std::nullopt;
  if (const std::optional<AssembledSetting> changed = assembledDifference(conf, assembled)) {
    const std::string_view key = settingKey(*changed);
    CreateRefusal refusal{Reason::DropInChanges, {}, dropInSetting(dropIns, key, readSmallFile)};
    refusal.setting = std::string(key);
    return refused(std::move(refusal));
  }
  // The units that conflict with it were asked before the file was written.
  std::vector<std::string> conflicts = shownList(property(assembled, "Conflicts"));
  const std::vector<std::string> known = shownList(property(before, "ConflictedBy"));
  std::erase_if(conflicts, [&known](const std::string& unit) {
    return std::find(known.begin(), known.end(), unit) != known.end();
  });
  return checkNoneRunning(std::move(conflicts), runner);
}

/// Writes the unit file and has systemd load it. When what systemd assembled refuses the
/// creation, the previous entry is put back (or the new file removed) and systemd reloaded, so
/// that it holds what it held before. `outcome` gets the units whose pending changes the reload
/// applied.
Ending writeAndLoad(const ServiceConfig& conf, const std::string& path, const Properties& before,
                    CommandRunner& runner, CreateOutcome& outcome) {
  outcome.reloadApplied = unitsPendingReload(conf, runner);
  PreviousEntry previous(path);
  if (previous.error()) return failed(Kind::WriteFailed, *previous.error());
  if (MaybeError error = replaceFile(path, renderUnitFile(conf))) {
    return failed(Kind::WriteFailed, *error);
  }
  if (Ending ended = ignoringFailure(reloadDaemon(runner))) return ended;
  Ending refusal = checkAssembled(conf, before, runner);
  if (!refusal || refusal->kind != Kind::Refused) return refusal;
  if (MaybeError error = previous.putBack()) return failed(Kind::WriteFailed, *error);
  if (Ending ended = ignoringFailure(reloadDaemon(runner))) return ended;
  // The reloads applied the other pending changes all the same: say what they left unloadable.
  const ShownUnits applied = showUnits(runner, outcome.reloadApplied, "Id,LoadState");
  outcome.brokenByReload = unitsWhere(applied.units, "LoadState", {"bad-setting", "error"});
  return refusal;
}

/// Enables the unit and asks systemd whether it is: enable succeeds without enabling a unit it
/// passes over. Also names the noted units that the reload left unloadable.
Ending enableAndSee(const UnitCalls& unit, CommandRunner& runner, CreateOutcome& outcome) {
  if (Ending ended = ignoringFailure(unit.run("enable"))) return ended;
  std::vector<std::string> asked = outcome.reloadApplied;
  asked.insert(asked.begin(), unit.unit());
  const ShownUnits shown = showUnits(runner, asked, "Id,UnitFileState,LoadState");
  if (shown.error && shown.error->interrupted) return failed(Kind::StartFailed, *shown.error);
  // A unit systemd said nothing of is not known to be enabled.
  outcome.notEnabled = "unknown";
  for (const Properties& answer : shown.units) {
    const std::string id = property(answer, "Id");
    if (id == unit.unit()) {
      const std::string state = property(answer, "UnitFileState");
      outcome.notEnabled = state == "enabled" ? "" : state.empty() ? "unknown" : state;
    } else if (const std::string load = property(answer, "LoadState");
               load == "bad-setting" || load == "error") {
      outcome.brokenByReload.push_back(id);
    }
  }
  return std::nullopt;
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
UnitFailure accountOfARestartedUnit(const UnitCalls& unit, const Properties& running) {
  constexpr auto step = std::chrono::milliseconds(50);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!unit.settle(step)) break;
    const ShownUnit now = unit.show(runningProperties);
    if (now.error) break;
    if (property(now.properties, "ActiveState") != "active") return failureOf(now.properties);
  }
  return failureOf(running);
}

/// One look at a started unit, `last` at the end of the settle time: the end of the creation
/// when it no longer runs as it should.
Ending judgeStartedUnit(const UnitCalls& unit, const Properties& state, bool last) {
  const std::string active = property(state, "ActiveState");
  const bool restarted =
      !property(state, "NRestarts").empty() && property(state, "NRestarts") != "0";
  if (restarted && active == "active") {
    // It failed and runs again: its account is that of a run that ended.
    return CreateOutcome{.kind = Kind::NotRunning, .failure = accountOfARestartedUnit(unit, state)};
  }
  const bool running = active == "active" || active == "activating";
  if (!running || property(state, "SubState") == "auto-restart" || restarted ||
      (last && active != "active")) {
    return CreateOutcome{.kind = Kind::NotRunning, .failure = failureOf(state)};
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

/// `ending` with the notes gathered so far (what the reload applied, whether it is enabled).
CreateOutcome withNotes(CreateOutcome ending, const CreateOutcome& notes) {
  ending.notEnabled = notes.notEnabled;
  ending.reloadApplied = notes.reloadApplied;
  ending.brokenByReload = notes.brokenByReload;
  return ending;
}

}  // namespace

CreateOutcome createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                   CommandRunner& runner, const ListedEntries* listed) {
  if (Ending refusal = checkConfig(conf, runner)) return *refusal;
  if (Ending refusal = checkListed(conf, directory, listed)) return *refusal;
  const UnitCalls unit(runner, conf.Name);
  const std::string path = unitFilePath(directory, conf.Name);
  Properties before;
  if (Ending refusal = checkName(unit, path, runner, before)) return *refusal;
  if (Ending refusal = checkSearchPath(conf, directory, runner)) return *refusal;
  CreateOutcome notes;
  if (Ending ended = writeAndLoad(conf, path, before, runner, notes)) {
    return withNotes(*ended, notes);
  }
  if (Ending ended = enableAndSee(unit, runner, notes)) return withNotes(*ended, notes);
  if (Ending ended = bringUp(unit, before)) return withNotes(*ended, notes);
  if (Ending ended = watchSettling(unit)) return withNotes(*ended, notes);
  const bool wasRunning = isRunningState(property(before, "ActiveState"));
  notes.kind = wasRunning ? Kind::Restarted : Kind::Started;
  return notes;
}

}  // namespace unit

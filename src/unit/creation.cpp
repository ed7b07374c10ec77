#include "unit/creation.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "text/file.h"
#include "text/path.h"
#include "unit/assembled_unit.h"
#include "unit/creation_plan.h"
#include "unit/cut_leftovers.h"
#include "unit/drop_in_settings.h"
#include "unit/file_replace.h"
#include "unit/folder_lock.h"
#include "unit/listed_entries.h"
#include "unit/paths.h"
#include "unit/rules.h"
#include "unit/search_path.h"
#include "unit/systemctl.h"
#include "unit/unit_state.h"
#include "unit/user_database.h"

namespace unit {

namespace {

using Kind = CreateOutcome::Kind;
using Reason = CreateRefusal::Reason;

/// The outcome that ends a creation before its last step; nothing while it goes on.
using Ending = std::optional<CreateOutcome>;

/// What tells whether a started unit keeps running, and why not.
constexpr std::string_view runningProperties =
    "ActiveState,SubState,MainPID,Result,NRestarts,ExecMainCode,ExecMainStatus";

CreateOutcome refused(CreateRefusal refusal) {
  return CreateOutcome{Kind::Refused, std::move(refusal), std::nullopt};
}

CreateOutcome failed(Kind kind, Error error) {
  return CreateOutcome{kind, std::nullopt, std::move(error)};
}

/// The end of the creation on `error` when it is an interrupt (nothing after it runs), else
/// nothing. The one place an interrupt ends a step.
Ending interrupted(const MaybeError& error) {
  if (error && error->interrupted) return failed(Kind::Interrupted, *error);
  return std::nullopt;
}

/// The end of the creation on a question that failed: an interrupt, or a refusal (a fact that
/// cannot be had) with `reason`.
Ending unanswered(const MaybeError& error, Reason reason = Reason::StateUnknown) {
  if (Ending ended = interrupted(error)) return ended;
  if (error) return refused({reason, {}, error->text});
  return std::nullopt;
}

/// Whether `fragment`, the file systemd loads for the unit, is the entry at `path` that the
/// new file replaces: that very file, or a link there to it (a unit linked in from elsewhere).
/// A mask at `path` counts too.
bool isEntryAt(const std::string& fragment, const std::string& path) {
  return fragment == path ||
         (text::isSameFile(fragment, path) && !text::isSameFile(path, "/dev/null"));
}

/// Refuses what the unit file could not carry, a name enable passes over, a machine without
/// systemctl, a systemd that does not answer, and a user that does not exist or belongs to
/// systemd's dynamic range.
Ending checkConfig(const ServiceConfig& conf, process::CommandRunner& runner) {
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
    if (Ending ended = interrupted(silent)) return ended;
    // A systemctl that could not be started is no systemd that does not answer; an exit status
    // is an answer: systemd could not be asked, but it did not keep us waiting.
    const Reason reason = silent->notStarted        ? Reason::NoSystemctl
                          : silent->exitStatus != 0 ? Reason::StateUnknown
                                                    : Reason::NoAnswer;
    return refused({reason, {}, silent->text});
  }
  // systemd reads the value without the blanks at its ends.
  const std::optional<uid_t> uid = userId(unitFileValue(conf.User));
  if (!uid) return refused({Reason::Field, {ConfigField::User, ConfigProblem::UnknownUser}, {}});
  if (isDynamicUid(*uid)) {
    return refused({Reason::Field, {ConfigField::User, ConfigProblem::DynamicUser}, {}});
  }
  return std::nullopt;
}

/// Refuses to overwrite an entry that the list did not show, or that changed since it was read,
/// and a directory of the name; notes the entry as it is (facts.entry), the one the write may
/// replace. An entry the tool put back itself just now (`restored`) is the one the list showed.
Ending checkListed(const ServiceConfig& conf, std::string_view directory,
                   const ListedEntries* listed, const std::optional<EntryStamp>& restored,
                   CreationFacts& facts) {
  const std::string path = unitFilePath(directory, conf.Name);
  facts.entry = stampEntry(path);
  if (facts.entry && S_ISDIR(facts.entry->mode)) {
    return refused({Reason::DirectoryInTheWay, {}, {}});
  }
  if (listed == nullptr || (restored && facts.entry == restored)) return std::nullopt;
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

/// The refusal of a write that found another writer's entry (`state`) where the checked one was.
CreateOutcome otherWriters(ListedState state) {
  return refused(
      {state == ListedState::Appeared ? Reason::AppearedSinceListed : Reason::ChangedSinceListed,
       {},
       {}});
}

/// The units of `units` that run; nothing is asked when there are none. shutdown.target, which
/// every service conflicts with, runs only while the machine goes down.
Ending runningOf(std::vector<std::string> units, process::CommandRunner& runner,
                 std::vector<std::string>& running) {
  std::erase(units, "shutdown.target");
  const ShownUnits shown = showUnits(runner, units, "Id,ActiveState");
  if (Ending ended = unanswered(shown.error)) return ended;
  for (const Properties& unit : shown.units) {
    if (isRunning(activeStateOf(unit))) running.push_back(property(unit, "Id"));
  }
  return std::nullopt;
}

/// What systemd holds of the name (into facts.before), and whether it loads it from the entry
/// the new file replaces.
Ending askName(const UnitCalls& unit, const std::string& path, process::CommandRunner& runner,
               CreationFacts& facts) {
  ShownUnit known = unit.show(knownProperties);
  if (Ending ended = interrupted(known.error)) return ended;
  // A name systemd still resolves through a link that is gone (a deletion of an alias cut off
  // before its reload) is no name in use: systemd is reloaded, and asked again.
  if (!known.error && resolvesThroughVanishedLink(unit.unit(), known.properties,
                                                  unitSearchPlaces(text::folderOf(path)))) {
    if (Ending ended = interrupted(reloadDaemon(runner))) return ended;
    known = unit.show(knownProperties);
  }
  if (!known.error && property(known.properties, "Id").empty()) {
    known.error = Error{"systemctl show printed no unit"};
  }
  if (Ending ended = unanswered(known.error)) return ended;
  facts.before = std::move(known.properties);
  facts.fragmentIsEntry = isEntryAt(property(facts.before, "FragmentPath"), path);
  // A start stops the running units that conflict with the new one.
  return runningOf(shownList(property(facts.before, "ConflictedBy")), runner,
                   facts.conflictingRunning);
}

/// A file of the name in another folder of systemd's search path than `directory`: systemd
/// would run it again once the entry here goes, and a file here takes its place for good.
Ending askSearchPath(const ServiceConfig& conf, std::string_view directory,
                     process::CommandRunner& runner, CreationFacts& facts) {
  const ShownUnits manager = showUnitSearchPath(runner);
  if (Ending ended = unanswered(manager.error)) return ended;
  if (manager.units.empty()) return std::nullopt;
  const std::string own = text::cleanPath(directory);
  for (const std::string& folder : shownList(property(manager.units.front(), "UnitPath"))) {
    if (text::cleanPath(folder) == own) continue;
    const std::string path = unitFilePath(folder, conf.Name);
    struct stat entry {};
    if (lstat(path.c_str(), &entry) == 0) {
      facts.otherFile = path;
      break;
    }
  }
  return std::nullopt;
}

/// The running units whose files changed on disk: the reload will apply their changes too. Only
/// a note, but asked before the write like every fact: an interrupt ends the creation here.
Ending askPendingReload(const ServiceConfig& conf, process::CommandRunner& runner,
                        CreationFacts& facts) {
  const ShownUnits pending = showRunningUnitsPendingReload(runner);
  if (Ending ended = interrupted(pending.error)) return ended;
  facts.pendingReload = unitsWhere(pending.units, "NeedDaemonReload", {"yes"});
  std::erase(facts.pendingReload, conf.Name);
  std::sort(facts.pendingReload.begin(), facts.pendingReload.end());
  return std::nullopt;
}

/// Gathers what the creation decides from (into `facts`), refusing on the way what the form's
/// fields, the list or a silent systemd rule out; nothing is written or started meanwhile.
Ending gatherFacts(const ServiceConfig& conf, std::string_view directory,
                   process::CommandRunner& runner, const ListedEntries* listed,
                   CreationFacts& facts, TakenOver& taken) {
  if (Ending ended = checkConfig(conf, runner)) return ended;
  const std::string path = unitFilePath(directory, conf.Name);
  // Before anything else of the unit: what a creation cut before its outcome left goes (the
  // previous entry back, and systemd reloaded).
  taken = takeOverCut(path, runner);
  if (Ending ended = interrupted(taken.error)) return ended;
  if (taken.error) {
    return failed(taken.restoredPrevious ? Kind::ReloadFailed : Kind::WriteFailed, *taken.error);
  }
  if (Ending ended = checkListed(conf, directory, listed, taken.restored, facts)) return ended;
  if (Ending ended = askName(UnitCalls(runner, conf.Name), path, runner, facts)) return ended;
  if (Ending ended = askSearchPath(conf, directory, runner, facts)) return ended;
  return askPendingReload(conf, runner, facts);
}

/// Compares what systemd assembled of the unit just loaded with what its file says. A drop-in
/// that changes a setting of the file (or leaves the unit unloadable), or that makes the unit
/// conflict with a running one, refuses the creation. Without drop-ins the unit is its file,
/// which the rules of checkServiceConfig make systemd read as written.
Ending checkAssembled(const ServiceConfig& conf, const Properties& before,
                      process::CommandRunner& runner) {
  const ShownUnits shown = showUnits(runner, {conf.Name}, assembledProperties);
  if (Ending ended = interrupted(shown.error)) return ended;
  if (shown.error || shown.units.empty()) {
    return refused({Reason::StateUnknown,
                    {},
                    shown.error ? shown.error->text : "systemctl show printed no unit"});
  }
  const Properties& assembled = shown.units.front();
  const std::vector<std::string> dropIns = shownList(property(assembled, "DropInPaths"));
  if (dropIns.empty()) return std::nullopt;
  // A drop-in may make only the settings of a short list (or it cannot be read or parsed); the
  // comparison then catches what a file says that systemd reads otherwise.
  if (const std::optional<DropInRefusal> judged = judgeDropIns(dropIns, readSmallFile)) {
    CreateRefusal refusal{Reason::DropInChanges, {}, judged->file};
    refusal.setting = judged->key;
    return refused(std::move(refusal));
  }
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
  std::vector<std::string> running;
  if (Ending ended = runningOf(std::move(conflicts), runner, running)) return ended;
  if (!running.empty()) return refused({Reason::ConflictsWithRunning, {}, running.front()});
  return std::nullopt;
}

/// Puts the previous entry back (or removes the new file) and has systemd reload, so that it
/// holds what it held before: after `ending`, a refusal of what systemd assembled or a reload
/// that failed. A put-back that fails leaves the new file written and loaded: that is the end.
CreateOutcome putBack(PreviousEntry& previous, CreateOutcome ending, process::CommandRunner& runner,
                      CreateOutcome& notes) {
  if (MaybeError error = previous.putBack()) {
    CreateOutcome stays = failed(Kind::PutBackFailed, *error);
    stays.refusal = std::move(ending.refusal);
    return stays;
  }
  notes.previousKept = false;
  MaybeError reloaded = reloadDaemon(runner);
  if (Ending ended = interrupted(reloaded)) return *ended;
  notes.done.push_back(CreationStep::PutBack);
  // The reloads applied the other pending changes all the same: say what they left unloadable.
  const ShownUnits applied = showUnits(runner, notes.reloadApplied, "Id,LoadState");
  for (const Properties& unit : applied.units) {
    if (isUnloadable(loadStateOf(unit))) notes.brokenByReload.push_back(property(unit, "Id"));
  }
  return ending;
}

/// Writes the unit file over the entry checked before (facts.entry) and has systemd load it.
/// Another writer's entry there now refuses, nothing changed. When what systemd assembled
/// refuses the creation, or the reload fails, the previous entry is put back (or the new file
/// removed) and systemd reloaded. Until the new file is accepted, the previous entry stays kept
/// beside it: an interrupt meanwhile leaves it there, and runs nothing more.
Ending writeAndLoad(const ServiceConfig& conf, const std::string& path, const CreationFacts& facts,
                    process::CommandRunner& runner, CreateOutcome& notes) {
  PreviousEntry previous(path);
  if (previous.error()) return failed(Kind::WriteFailed, *previous.error());
  if (previous.before() != facts.entry) {
    previous.discard();
    return otherWriters(facts.entry ? ListedState::Changed : ListedState::Appeared);
  }
  const Replacement written = replaceEntry(path, renderUnitFile(conf), previous.kept());
  if (!written.done()) {
    previous.discard();
    if (written.error) return failed(Kind::WriteFailed, *written.error);
    return otherWriters(*written.otherWriter);
  }
  notes.done.push_back(CreationStep::Written);
  // Until the new file is accepted, an interrupt leaves the previous entry kept.
  notes.previousKept = previous.kept().has_value();
  MaybeError reloaded = reloadDaemon(runner);
  if (Ending ended = interrupted(reloaded)) return ended;
  if (reloaded) return putBack(previous, failed(Kind::ReloadFailed, *reloaded), runner, notes);
  notes.done.push_back(CreationStep::Reloaded);
  Ending refusal = checkAssembled(conf, facts.before, runner);
  if (!refusal) {
    previous.discard();
    notes.previousKept = false;
    return std::nullopt;
  }
  if (refusal->kind != Kind::Refused) return refusal;
  return putBack(previous, std::move(*refusal), runner, notes);
}

/// Enables the unit and asks systemd whether it is: enable succeeds without enabling a unit it
/// passes over. Also names the noted units that the reload left unloadable.
Ending enableAndSee(const UnitCalls& unit, process::CommandRunner& runner, CreateOutcome& notes) {
  // A failed enable shows in what systemd says of the unit afterwards.
  if (Ending ended = interrupted(unit.run("enable"))) return ended;
  notes.done.push_back(CreationStep::Enabled);
  std::vector<std::string> asked = notes.reloadApplied;
  asked.insert(asked.begin(), unit.unit());
  const ShownUnits shown = showUnits(runner, asked, "Id,UnitFileState,LoadState");
  if (Ending ended = interrupted(shown.error)) return ended;
  // A unit systemd said nothing of is not known to be enabled.
  notes.notEnabled = "unknown";
  for (const Properties& answer : shown.units) {
    const std::string id = property(answer, "Id");
    if (id == unit.unit()) {
      const std::string state = property(answer, "UnitFileState");
      notes.notEnabled = state == "enabled" ? "" : state.empty() ? "unknown" : state;
    } else if (isUnloadable(loadStateOf(answer))) {
      notes.brokenByReload.push_back(id);
    }
  }
  return std::nullopt;
}

/// Starts the unit, or restarts it, as the plan says.
Ending bringUp(const UnitCalls& unit, const CreationPlan& plan, CreateOutcome& notes) {
  if (plan.resetFirst) {
    if (Ending ended = interrupted(unit.run("reset-failed"))) return ended;
  }
  MaybeError error = unit.run(plan.restart ? "restart" : "start");
  if (Ending ended = interrupted(error)) return ended;
  if (error) return failed(Kind::StartFailed, *error);
  notes.done.push_back(CreationStep::Started);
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
    if (activeStateOf(now.properties) != ActiveState::Active) return failureOf(now.properties);
  }
  return failureOf(running);
}

/// One look at a started unit, `last` at the end of the settle time: the end of the creation
/// when it no longer runs as it should.
Ending judgeStartedUnit(const UnitCalls& unit, const Properties& state, bool last) {
  const ActiveState active = activeStateOf(state);
  const bool restarted =
      !property(state, "NRestarts").empty() && property(state, "NRestarts") != "0";
  if (restarted && active == ActiveState::Active) {
    // It failed and runs again: its account is that of a run that ended.
    return CreateOutcome{.kind = Kind::NotRunning, .failure = accountOfARestartedUnit(unit, state)};
  }
  // A simple service runs while its main process does: "active (exited)" is a program that
  // ended (RemainAfterExit=yes keeps the unit active), whatever ActiveState says.
  const bool running = isMainProcessRunning(state);
  if (!running || restarted || (last && active != ActiveState::Active)) {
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
      return failed(Kind::Interrupted, interruptedError());
    }
    const auto checkStarted = std::chrono::steady_clock::now();
    const ShownUnit now = unit.show(runningProperties);
    checkTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - checkStarted);
    if (Ending ended = interrupted(now.error)) return ended;
    if (now.error) return failed(Kind::StartFailed, *now.error);
    if (Ending ended = judgeStartedUnit(unit, now.properties, waited + step >= settleTime)) {
      return ended;
    }
  }
  return std::nullopt;
}

/// `ending` with the notes gathered so far (what the reload applied, whether it is enabled,
/// what was done).
CreateOutcome withNotes(CreateOutcome ending, const CreateOutcome& notes) {
  ending.notEnabled = notes.notEnabled;
  ending.reloadApplied = notes.reloadApplied;
  ending.brokenByReload = notes.brokenByReload;
  ending.done = notes.done;
  ending.previousKept = ending.interrupted() && notes.previousKept;
  return ending;
}

/// The creation, once the folder is held; `taken` says what a cut had left.
CreateOutcome create(const ServiceConfig& conf, std::string_view directory,
                     process::CommandRunner& runner, const ListedEntries* listed,
                     TakenOver& taken) {
  CreationFacts facts;
  if (Ending ended = gatherFacts(conf, directory, runner, listed, facts, taken)) return *ended;
  const std::variant<CreationPlan, CreateRefusal> decision = planCreation(conf, facts);
  if (const CreateRefusal* refusal = std::get_if<CreateRefusal>(&decision))
    return refused(*refusal);
  const CreationPlan& plan = std::get<CreationPlan>(decision);

  const UnitCalls unit(runner, conf.Name);
  const std::string path = unitFilePath(directory, conf.Name);
  CreateOutcome notes;
  notes.reloadApplied = facts.pendingReload;
  if (Ending ended = writeAndLoad(conf, path, facts, runner, notes)) {
    return withNotes(*ended, notes);
  }
  if (Ending ended = enableAndSee(unit, runner, notes)) return withNotes(*ended, notes);
  if (Ending ended = bringUp(unit, plan, notes)) return withNotes(*ended, notes);
  if (Ending ended = watchSettling(unit)) return withNotes(*ended, notes);
  notes.kind = plan.restart ? Kind::Restarted : Kind::Started;
  return notes;
}

}  // namespace

CreateOutcome createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                   process::CommandRunner& runner, const ListedEntries* listed) {
  const FolderLock folder(directory);
  if (folder.busy()) return refused({Reason::AnotherSessionActing, {}, {}});
  TakenOver taken;
  CreateOutcome outcome = create(conf, directory, runner, listed, taken);
  outcome.restoredPrevious = taken.restoredPrevious;
  return outcome;
}

}  // namespace unit

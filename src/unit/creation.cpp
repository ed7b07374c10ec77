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
#include "unit/creation_ending.h"
#include "unit/creation_plan.h"
#include "unit/creation_watch.h"
#include "unit/cut_leftovers.h"
#include "unit/drop_in_settings.h"
#include "unit/file_replace.h"
#include "unit/folder_lock.h"
#include "unit/install_section.h"
#include "unit/listed_entries.h"
#include "unit/paths.h"
#include "unit/rules.h"
#include "unit/search_path.h"
#include "unit/systemctl.h"
#include "unit/unit_state.h"
#include "unit/user_database.h"

namespace unit {

namespace {

using namespace creating;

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
Ending checkConfig(const ServiceConfig& conf, process::CommandRunner& runner, Properties& manager) {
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
  // The question also asks for the search path, one call fewer.
  if (MaybeError silent = probeSystemd(runner, "Version,UnitPath", manager)) {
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

/// What systemd holds of the name (into facts.before), whether it loads it from the entry the new
/// file replaces, and the running units whose files changed on disk (facts.pendingReload): the
/// reload will apply their changes too. One call asks both.
Ending askName(const UnitCalls& unit, const std::string& path, process::CommandRunner& runner,
               CreationFacts& facts) {
  ShownUnits known = showUnitAndRunningUnits(runner, unit.unit(), knownProperties);
  if (Ending ended = interrupted(known.error)) return ended;
  // A name systemd still resolves through a link that is gone (a deletion of an alias cut off
  // before its reload) is no name in use: systemd is reloaded, and asked again.
  if (!known.error && !known.units.empty() &&
      resolvesThroughVanishedLink(unit.unit(), known.units.front(),
                                  unitSearchPlaces(text::folderOf(path)))) {
    if (Ending ended = interrupted(reloadDaemon(runner))) return ended;
    known = showUnitAndRunningUnits(runner, unit.unit(), knownProperties);
  }
  if (!known.error && (known.units.empty() || property(known.units.front(), "Id").empty())) {
    known.error = Error{"systemctl show printed no unit"};
  }
  if (Ending ended = unanswered(known.error)) return ended;
  facts.before = std::move(known.units.front());
  facts.fragmentIsEntry = isEntryAt(property(facts.before, "FragmentPath"), path);
  known.units.erase(known.units.begin());
  facts.pendingReload = unitsWhere(known.units, "NeedDaemonReload", {"yes"});
  std::erase(facts.pendingReload, unit.unit());
  std::sort(facts.pendingReload.begin(), facts.pendingReload.end());
  facts.pendingReload.erase(std::unique(facts.pendingReload.begin(), facts.pendingReload.end()),
                            facts.pendingReload.end());
  // A start stops the running units that conflict with the new one.
  return runningOf(shownList(property(facts.before, "ConflictedBy")), runner,
                   facts.conflictingRunning);
}

/// A file of the name in another folder of systemd's search path (the `manager`'s UnitPath) than
/// `directory`: systemd would run it again once the entry here goes, and a file here takes its
/// place for good.
void askSearchPath(const ServiceConfig& conf, std::string_view directory, const Properties& manager,
                   CreationFacts& facts) {
  const std::string own = text::cleanPath(directory);
  for (const std::string& folder : shownList(property(manager, "UnitPath"))) {
    if (text::cleanPath(folder) == own) continue;
    const std::string path = unitFilePath(folder, conf.Name);
    struct stat entry {};
    if (lstat(path.c_str(), &entry) == 0) {
      facts.otherFile = path;
      break;
    }
  }
}

/// Gathers what the creation decides from (into `facts`), refusing on the way what the form's
/// fields, the list or a silent systemd rule out; nothing is written or started meanwhile.
Ending gatherFacts(const ServiceConfig& conf, std::string_view directory,
                   process::CommandRunner& runner, const ListedEntries* listed,
                   CreationFacts& facts, TakenOver& taken) {
  Properties manager;
  if (Ending ended = checkConfig(conf, runner, manager)) return ended;
  const std::string path = unitFilePath(directory, conf.Name);
  // Before anything else of the unit: what a creation cut before its outcome left goes (the
  // previous entry back, and systemd reloaded).
  taken = takeOverCut(path, runner);
  if (Ending ended = interrupted(taken.error)) return ended;
  if (taken.error) {
    return failed(
        taken.restoredPrevious || taken.removedLinks ? Kind::ReloadFailed : Kind::WriteFailed,
        *taken.error);
  }
  if (Ending ended = checkListed(conf, directory, listed, taken.restored, facts)) return ended;
  if (Ending ended = askName(UnitCalls(runner, conf.Name), path, runner, facts)) return ended;
  askSearchPath(conf, directory, manager, facts);
  return std::nullopt;
}

/// The refusal of what systemd assembled of the unit (`assembled`, with its `dropIns`) when a
/// drop-in changes it or makes it conflict with a running unit; nothing when it is the file.
Ending judgeAssembled(const ServiceConfig& conf, const Properties& before,
                      const Properties& assembled, const std::vector<std::string>& dropIns,
                      process::CommandRunner& runner) {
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

/// Compares what systemd assembled of the unit just loaded with what its file says. A drop-in
/// that changes a setting of the file (or leaves the unit unloadable), or that makes the unit
/// conflict with a running one, refuses the creation. Without drop-ins the unit is its file,
/// which the rules of checkServiceConfig make systemd read as written. Once accepted, notes
/// whether the unit is enabled, and which of the units whose changes the reload applied it left
/// unloadable: the same call asks them.
Ending checkAssembled(const ServiceConfig& conf, const Properties& before,
                      process::CommandRunner& runner, CreateOutcome& notes) {
  std::vector<std::string> asked = notes.reloadApplied;
  asked.insert(asked.begin(), conf.Name);
  const ShownUnits shown =
      showUnits(runner, asked, std::string(assembledProperties) + ",Id,UnitFileState");
  if (Ending ended = interrupted(shown.error)) return ended;
  Properties assembled;
  std::vector<Properties> others;
  bool found = false;
  for (const Properties& unit : shown.units) {
    if (!found && property(unit, "Id") == conf.Name) {
      assembled = unit;
      found = true;
    } else {
      others.push_back(unit);
    }
  }
  if (shown.error || !found) {
    return refused({Reason::StateUnknown,
                    {},
                    shown.error ? shown.error->text : "systemctl show printed no unit"});
  }
  const std::vector<std::string> dropIns = shownList(property(assembled, "DropInPaths"));
  if (Ending refusal = judgeAssembled(conf, before, assembled, dropIns, runner)) return refusal;
  // enable succeeds without enabling a unit it passes over.
  const std::string state = property(assembled, "UnitFileState");
  notes.notEnabled = state == "enabled" ? "" : state.empty() ? "unknown" : state;
  for (const Properties& unit : others) {
    if (isUnloadable(loadStateOf(unit))) notes.brokenByReload.push_back(property(unit, "Id"));
  }
  return std::nullopt;
}

/// What a creation changed before the new file is accepted, and undoes when it is not: the
/// previous entry kept beside the new file, and the links the enable made.
struct Unaccepted {
  PreviousEntry& previous;
  EnableLinks& links;
};

/// Removes the links the enable made, puts the previous entry back (or removes the new file) and,
/// when systemd had been asked to reload since the write (`loaded`), has it reload again, so that
/// it holds what it held before: after `ending`, a refusal of what the enable would read or of
/// what systemd assembled, or a reload that failed. A put-back that fails leaves the new file
/// written (and loaded): that is the end.
CreateOutcome putBack(Unaccepted& unaccepted, CreateOutcome ending, bool loaded,
                      process::CommandRunner& runner, CreateOutcome& notes) {
  MaybeError error = unaccepted.links.undo();
  if (!error) error = unaccepted.previous.putBack();
  if (error) {
    CreateOutcome stays = failed(Kind::PutBackFailed, *error);
    stays.refusal = std::move(ending.refusal);
    return stays;
  }
  notes.previousKept = false;
  notes.enableNoted = false;
  if (loaded) {
    MaybeError reloaded = reloadDaemon(runner);
    if (Ending ended = interrupted(reloaded)) return *ended;
  }
  notes.done.push_back(CreationStep::PutBack);
  if (!loaded) return ending;
  // The reloads applied the other pending changes all the same: say what they left unloadable.
  const ShownUnits applied = showUnits(runner, notes.reloadApplied, "Id,LoadState");
  for (const Properties& unit : applied.units) {
    if (isUnloadable(loadStateOf(unit))) notes.brokenByReload.push_back(property(unit, "Id"));
  }
  return ending;
}

/// The refusal of a drop-in among the files from which `systemctl enable` reads the unit's
/// [Install] section (its own drop-in folders): one that makes a setting off the short list,
/// whatever section it stands in, so that enable makes only the links of the file's own section.
Ending checkEnableReads(const ServiceConfig& conf, const std::vector<std::string>& places) {
  std::vector<std::string> dropIns = installFiles(conf.Name, places);
  if (!dropIns.empty()) dropIns.erase(dropIns.begin());  // the unit file itself
  if (const std::optional<DropInRefusal> judged = judgeDropIns(dropIns, readSmallFile)) {
    CreateRefusal refusal{Reason::DropInChanges, {}, judged->file};
    refusal.setting = judged->key;
    return refused(std::move(refusal));
  }
  return std::nullopt;
}

/// Enables the new file without a reload of its own (`enable --no-reload`): the one reload that
/// follows loads the file and its links together, so systemd has nothing pending afterwards.
/// The links it makes are noted first (EnableLinks), to go with the file when it is not accepted.
Ending enableUnloaded(const ServiceConfig& conf, const std::string& path, const UnitCalls& unit,
                      EnableLinks& links, CreateOutcome& notes) {
  InstallSection own;
  readInstallLines(renderUnitFile(conf), own);
  if (MaybeError error = links.note(linksEnableMakes(conf.Name, own, text::folderOf(path)))) {
    return failed(Kind::WriteFailed, *error);
  }
  notes.enableNoted = true;
  // A failed enable shows in what systemd says of the unit after the reload.
  if (Ending ended = interrupted(unit.run("enable", {"--no-reload"}))) return ended;
  notes.done.push_back(CreationStep::Enabled);
  return std::nullopt;
}

/// Writes the unit file over the entry checked before (facts.entry), enables it and has systemd
/// load both in one reload. Another writer's entry there now refuses, nothing changed. When a
/// drop-in that enable reads, or what systemd assembled, refuses the creation, or the reload
/// fails, the links the enable made go, the previous entry is put back (or the new file removed)
/// and systemd reloaded when it had loaded the new file. Until the new file is accepted, the
/// previous entry stays kept beside it and the links the enable made noted: an interrupt
/// meanwhile leaves them so, and runs nothing more.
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
  EnableLinks links(path);
  Unaccepted unaccepted{previous, links};
  if (Ending refusal = checkEnableReads(conf, unitSearchPlaces(text::folderOf(path)))) {
    return putBack(unaccepted, std::move(*refusal), false, runner, notes);
  }
  if (Ending ended = enableUnloaded(conf, path, UnitCalls(runner, conf.Name), links, notes)) {
    if (ended->interrupted()) return ended;
    return putBack(unaccepted, std::move(*ended), false, runner, notes);
  }
  MaybeError reloaded = reloadDaemon(runner);
  if (Ending ended = interrupted(reloaded)) return ended;
  if (reloaded) {
    return putBack(unaccepted, failed(Kind::ReloadFailed, *reloaded), true, runner, notes);
  }
  notes.done.push_back(CreationStep::Reloaded);
  Ending refusal = checkAssembled(conf, facts.before, runner, notes);
  if (!refusal) {
    previous.discard();
    links.keep();
    notes.previousKept = false;
    notes.enableNoted = false;
    return std::nullopt;
  }
  if (refusal->kind != Kind::Refused) return refusal;
  return putBack(unaccepted, std::move(*refusal), true, runner, notes);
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

/// `ending` with the notes gathered so far (what the reload applied, whether it is enabled,
/// what was done).
CreateOutcome withNotes(CreateOutcome ending, const CreateOutcome& notes) {
  ending.notEnabled = notes.notEnabled;
  ending.reloadApplied = notes.reloadApplied;
  ending.brokenByReload = notes.brokenByReload;
  ending.done = notes.done;
  ending.previousKept = ending.interrupted() && notes.previousKept;
  ending.enableNoted = ending.interrupted() && notes.enableNoted;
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
  outcome.undidEnable = taken.removedLinks;
  return outcome;
}

}  // namespace unit

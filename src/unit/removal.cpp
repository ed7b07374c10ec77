#include "unit/removal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "text/descriptor.h"
#include "text/file.h"
#include "text/path.h"
#include "unit/cut_leftovers.h"
#include "unit/folder_lock.h"
#include "unit/install_section.h"
#include "unit/removal_checks.h"
#include "unit/removal_plan.h"
#include "unit/rules.h"
#include "unit/spawning_sockets.h"
#include "unit/systemctl.h"
#include "unit/unit_state.h"

namespace unit {

namespace {

/// Whether the immutable or append-only attribute (chattr +i, +a) is set on the file open as
/// `fd`: unlink then fails with EPERM, whoever asks.
bool attributesForbid(int fd) {
  int flags = 0;
  return fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

/// Whether the folder at `path` holds nothing but "." and "..", or the errno of reading it.
int checkEmptyFolder(const std::string& path) {
  const text::FolderEntries entries = text::readFolder(path);
  if (entries.error != 0) return entries.error;
  return entries.names.empty() ? 0 : ENOTEMPTY;
}

}  // namespace

MaybeError checkRemovable(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return fileError("remove", path, errno);
  const std::string directory = text::folderOf(path);
  // Write and search permission on the folder; a read-only file system answers EROFS here.
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fileError("remove", path, errno);
  }
  // A link has no attributes of its own.
  {
    const text::Descriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (attributesForbid(folder.get())) return fileError("remove", path, EPERM);
  }
  if (S_ISREG(entry.st_mode) || S_ISDIR(entry.st_mode)) {
    const text::Descriptor file(
        open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (attributesForbid(file.get())) return fileError("remove", path, EPERM);
  }
  // Only an empty folder can go, as rmdir takes it.
  if (S_ISDIR(entry.st_mode)) {
    if (const int err = checkEmptyFolder(path); err != 0) return fileError("remove", path, err);
  }
  return std::nullopt;
}

namespace {

using Kind = RemoveOutcome::Kind;
using Reason = RemoveRefusal::Reason;

/// Absent when the folder tree at `path` (a drop-in folder) can be removed with all it holds.
MaybeError checkTreeRemovable(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return fileError("remove", path, errno);
  if (!S_ISDIR(entry.st_mode)) return checkRemovable(path);
  const text::FolderEntries entries = text::readFolder(path);
  if (entries.error != 0) return fileError("remove", path, entries.error);
  std::vector<std::string> children;
  for (const std::string& name : entries.names) children.push_back(text::joinPath(path, name));
  for (const std::string& child : children) {
    if (MaybeError blocked = checkTreeRemovable(child)) return blocked;
  }
  // What holds the folder: its own folder's permissions and attributes, and its own attributes.
  const std::string parent = text::folderOf(path);
  if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fileError("remove", path, errno);
  }
  const text::Descriptor holder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const text::Descriptor self(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (attributesForbid(holder.get()) || attributesForbid(self.get())) {
    return fileError("remove", path, EPERM);
  }
  return std::nullopt;
}

/// Removes the tree at `path` (a link itself, never what it points to).
MaybeError removeTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return fileError("remove", path, error.value());
  return std::nullopt;
}

/// What the file system says of the entry and around it.
EntryFacts entryFacts(std::string_view name, std::string_view directory, const std::string& path,
                      const UnitPlaces& places) {
  EntryFacts entry;
  entry.notRemovable = checkRemovable(path);
  if (const std::optional<std::string> target = text::linkTarget(path)) {
    entry.isLink = true;
    entry.linkTarget = *target;
  }
  entry.below = lowerUnitFile(name, places.below);
  // An instance without a file of its own below is loaded from its template's: a copy here of
  // a packaged template's instance stands over that (getty@tty1.service over getty@.service).
  if (entry.below.empty() && serviceNameKind(name) == ServiceNameKind::Instance) {
    entry.below = lowerUnitFile(templateName(name), places.below);
  }
  if (const std::optional<std::string> target = text::linkTarget(entry.below)) {
    entry.belowIsMask = *target == "/dev/null";
  }
  entry.dropInFolders = ownDropInFolders(name, places.dropIns);
  for (const std::string& folder : entry.dropInFolders) {
    if ((entry.dropInBlocked = checkTreeRemovable(folder))) break;
  }
  entry.enablementLinks = enablementLinks(name, directory);
  // Every link disable will remove must be removable; those of other units it must not remove.
  const DisableReach reach = disableReach(name, directory, unitSearchPlaces(directory));
  entry.disableReachUnknown = reach.error;
  for (const DisabledLink& link : linksOfOtherUnits(reach.links, name)) {
    if (std::find(entry.disablesOthers.begin(), entry.disablesOthers.end(), link.unit) ==
        entry.disablesOthers.end()) {
      entry.disablesOthers.push_back(link.unit);
    }
  }
  std::vector<std::string> links = entry.enablementLinks;
  for (const DisabledLink& link : reach.links) {
    if (std::find(links.begin(), links.end(), link.path) == links.end()) links.push_back(link.path);
  }
  for (const std::string& link : links) {
    if ((entry.linkBlocked = checkRemovable(link))) break;
  }
  entry.ownControlGroup = ownControlGroup(text::readSmallFile("/proc/self/cgroup").value_or(""));
  return entry;
}

/// The facts of a deletion, or how their gathering ended: a refusal (a fact that cannot be had)
/// or an interrupt. Nothing is changed while they are gathered.
struct Gathered {
  RemovalFacts facts;
  std::optional<RemoveOutcome> ended{};
};

/// Gathers the facts of a deletion, question by question; the first that cannot be answered
/// ends the gathering.
class FactGathering {
 public:
  FactGathering(process::CommandRunner& runner, Gathered& gathered)
      : runner_(runner), gathered_(gathered) {}

  /// Whether `error` ends the gathering: an interrupt, or a fact that cannot be had
  /// (`reason`).
  bool ends(const MaybeError& error, Reason reason) {
    if (!error) return false;
    if (error->interrupted) {
      gathered_.ended = RemoveOutcome{.kind = Kind::Interrupted, .error = error};
    } else {
      gathered_.ended =
          RemoveOutcome{.kind = Kind::Refused, .refusal = RemoveRefusal{reason, error->text}};
    }
    return true;
  }

  /// The properties `question` of `units`, or nothing when the gathering ends on them.
  std::optional<std::vector<Properties>> show(const std::vector<std::string>& units,
                                              std::string_view question) {
    if (units.empty()) return std::vector<Properties>{};
    ShownUnits shown = showUnits(runner_, units, question);
    if (!shown.error && shown.units.size() != units.size()) {
      shown.error = Error{"systemctl show printed " + std::to_string(shown.units.size()) + " of " +
                          std::to_string(units.size()) + " units"};
    }
    if (ends(shown.error, Reason::StateUnknown)) return std::nullopt;
    return std::move(shown.units);
  }

  /// The running units whose files changed on disk (into facts.pendingReload), which the
  /// deletion's reload will apply: only a note, so a failed question leaves it empty; an
  /// interrupt ends the gathering.
  void pendingReload(RemovalFacts& facts) {
    const ShownUnits pending = showRunningUnitsPendingReload(runner_);
    if (pending.error && pending.error->interrupted) {
      ends(pending.error, Reason::StateUnknown);
      return;
    }
    facts.pendingReload = unitsWhere(pending.units, "NeedDaemonReload", {"yes"});
    std::erase(facts.pendingReload, facts.name);
    std::sort(facts.pendingReload.begin(), facts.pendingReload.end());
  }

  /// What systemd says of the sockets that may spawn instances of template `name`, or nothing
  /// when the gathering ends on them.
  std::optional<std::vector<Properties>> sockets(std::string_view name) {
    const process::QueryOutput listed = runner_.query("systemctl", listSocketUnitsArgs());
    if (ends(listed.error, Reason::StateUnknown)) return std::nullopt;
    return show(spawningSocketCandidates(name, listed.text), spawningSocketQuestion);
  }

  /// The loaded instances of template `name`, or nothing when the gathering ends on them.
  std::optional<std::vector<std::string>> instances(std::string_view name) {
    const process::QueryOutput listed = runner_.query("systemctl", listServiceUnitsArgs());
    if (ends(listed.error, Reason::StateUnknown)) return std::nullopt;
    std::vector<std::string> names;
    for (const UnitInstance& instance : parseTemplateInstances(listed.text, name)) {
      names.push_back(instance.name);
    }
    return names;
  }

 private:
  process::CommandRunner& runner_;
  Gathered& gathered_;
};

/// Gathers what the deletion of `name` decides from: systemctl can be run, systemd answers a
/// short question, the entry and its surroundings on disk, what systemd says of the unit (of a
/// template, of its loaded instances) and of the units that start or need it.
Gathered gatherFacts(std::string_view name, std::string_view directory,
                     process::CommandRunner& runner, const UnitPlaces& places) {
  Gathered gathered{.facts = {.name = std::string(name),
                              .path = unitFilePath(directory, name),
                              .nameKind = serviceNameKind(name)}};
  RemovalFacts& facts = gathered.facts;
  FactGathering asking(runner, gathered);
  if (MaybeError missing = runner.checkRunnable("systemctl")) {
    asking.ends(missing, Reason::NoSystemctl);
    return gathered;
  }
  facts.entry = entryFacts(name, directory, facts.path, places);
  // The plan refuses an entry that cannot go: nothing more need be asked.
  if (facts.entry.notRemovable) return gathered;
  if (MaybeError silent = probeSystemd(runner)) {
    asking.ends(silent, silent->notStarted ? Reason::NoSystemctl : Reason::NotAnswering);
    return gathered;
  }
  switch (facts.nameKind) {
    case ServiceNameKind::NotAService:
      asking.pendingReload(facts);
      return gathered;
    case ServiceNameKind::Plain:
    case ServiceNameKind::Instance: {
      const ShownUnit shown = showUnit(runner, name, removalQuestion);
      if (asking.ends(shown.error, Reason::StateUnknown)) return gathered;
      facts.unit = shown.properties;
      if (property(facts.unit, "Id").empty()) {
        asking.ends(Error{"systemctl show printed no unit"}, Reason::StateUnknown);
        return gathered;
      }
      break;
    }
    case ServiceNameKind::Template: {
      // Only a template that is one (no alias, no mask, nothing below) has instances to stop.
      if (entryKind(facts) != EntryKind::Template) {
        asking.pendingReload(facts);
        return gathered;
      }
      const std::optional<std::vector<std::string>> names = asking.instances(name);
      if (!names) return gathered;
      const std::optional<std::vector<Properties>> shown = asking.show(*names, removalQuestion);
      if (!shown) return gathered;
      facts.instances = *shown;
      const std::optional<std::vector<Properties>> sockets = asking.sockets(name);
      if (!sockets) return gathered;
      facts.sockets = *sockets;
      break;
    }
  }
  const EntryKind kind = entryKind(facts);
  if (kind != EntryKind::Unit && kind != EntryKind::Template) {
    asking.pendingReload(facts);
    return gathered;
  }
  const std::optional<std::vector<Properties>> holders =
      asking.show(holderNames(facts), holderQuestion);
  if (!holders) return gathered;
  facts.holders = *holders;
  asking.pendingReload(facts);
  return gathered;
}

/// unlink removes a symbolic link itself, never its target. If the entry is an empty
/// directory, rmdir takes it; the error reported is unlink's unless rmdir failed for a
/// reason that says more than "not a directory". An entry already gone counts as removed:
/// disable removes the links of a unit linked in from elsewhere, this entry among them, and
/// another session may have removed it meanwhile.
MaybeError removeEntry(const std::string& path) {
  if (unlink(path.c_str()) == 0) return std::nullopt;
  const int unlinkError = errno;
  if (unlinkError == ENOENT) return std::nullopt;
  if (rmdir(path.c_str()) == 0) return std::nullopt;
  const int rmdirError = errno;
  return fileError("remove", path, rmdirError != ENOTDIR ? rmdirError : unlinkError);
}

/// Runs a plan's steps in order, and asks systemd afterwards what became of the unit.
class PlanRun {
 public:
  PlanRun(const RemovalFacts& facts, const RemovalPlan& plan, process::CommandRunner& runner,
          const UnitPlaces& places)
      : facts_(facts), plan_(plan), runner_(runner), places_(places) {}

  RemoveOutcome run() {
    MaybeError reloadError;
    for (const RemovalStep& step : plan_.steps) {
      MaybeError error = perform(step);
      if (error && error->interrupted) return ended(Kind::Interrupted, std::move(*error));
      if (error) {
        switch (step.kind) {
          case RemovalStep::Kind::RemoveFolder:
          case RemovalStep::Kind::RemoveEntry:
            return ended(Kind::RemoveFailed, std::move(*error));
          case RemovalStep::Kind::Reload:
            reloadError = std::move(error);
            break;
          case RemovalStep::Kind::Stop:
            // systemctl stop says 5 for a unit that is not loaded: nothing runs to stop.
            if (error->exitStatus != 5 && !stopError_) stopError_ = std::move(error);
            break;
          // disable fails for a unit without an install section, reset-failed for one that
          // has not failed: the deletion goes on.
          case RemovalStep::Kind::Disable:
          case RemovalStep::Kind::Forget:
            break;
        }
      }
      done_.push_back(step);
    }
    if (stopError_) {
      // The unit failed to stop: its file is gone, but it may run on, and that must not read
      // as a deletion.
      if (reloadError) stopError_->text += "; daemon-reload: " + reloadError->text;
      return ended(Kind::NotStopped, std::move(*stopError_));
    }
    if (reloadError) return ended(Kind::ReloadFailed, std::move(*reloadError));
    return askWhatBecameOfIt();
  }

 private:
  MaybeError perform(const RemovalStep& step) {
    switch (step.kind) {
      case RemovalStep::Kind::Stop:
        return UnitCalls(runner_, step.target).run("stop");
      case RemovalStep::Kind::Disable:
        // Without a reload of its own: the deletion's reload after the removal is the one.
        return runner_.run("systemctl", systemctlUnitArgs("disable", step.target, {"--no-reload"}));
      case RemovalStep::Kind::Forget:
        return UnitCalls(runner_, step.target).run("reset-failed");
      case RemovalStep::Kind::RemoveFolder:
        return removeTree(step.target);
      case RemovalStep::Kind::RemoveEntry:
        return removeEntry(step.target);
      case RemovalStep::Kind::Reload:
        return reloadDaemon(runner_);
    }
    return std::nullopt;
  }

  RemoveOutcome ended(Kind kind, Error error) {
    RemoveOutcome outcome = judgeRemoval(facts_, plan_, {}, {}, done_);
    outcome.kind = kind;
    outcome.error = std::move(error);
    return outcome;
  }

  RemoveOutcome askWhatBecameOfIt() {
    const ShownUnits shown = showUnits(runner_, plan_.askAfter, outcomeQuestion);
    if (shown.error) {
      return ended(shown.error->interrupted ? Kind::Interrupted : Kind::NotAskedAfter,
                   *shown.error);
    }
    const ShownUnits applied = showUnits(runner_, facts_.pendingReload, "Id,LoadState");
    if (applied.error && applied.error->interrupted)
      return ended(Kind::Interrupted, *applied.error);
    std::vector<LeftProcess> left;
    for (const std::string& group : plan_.controlGroups) {
      for (LeftProcess& process : processesInControlGroup(group, places_.cgroupRoot)) {
        left.push_back(std::move(process));
      }
    }
    RemoveOutcome outcome = judgeRemoval(facts_, plan_, shown.units, std::move(left), done_);
    for (const Properties& unit : applied.units) {
      if (isUnloadable(loadStateOf(unit))) outcome.brokenByReload.push_back(property(unit, "Id"));
    }
    return outcome;
  }

  const RemovalFacts& facts_;
  const RemovalPlan& plan_;
  process::CommandRunner& runner_;
  const UnitPlaces& places_;
  std::vector<RemovalStep> done_;
  /// The first stop that failed for another reason than a unit that is not loaded.
  MaybeError stopError_;
};

}  // namespace

RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   process::CommandRunner& runner) {
  return removeSystemdService(name, directory, runner,
                              UnitPlaces{dropInPlaces(directory), lowerUnitPlaces()});
}

namespace {

/// The removal, once the folder is held and a cut's leftovers are taken over.
RemoveOutcome removeHeld(std::string_view name, std::string_view directory,
                         process::CommandRunner& runner, const UnitPlaces& places) {
  // Everything that could stop the removal halfway, or make it reach further than the unit,
  // is known and checked before anything changes: a service stopped and disabled whose file
  // then stays would be down for good, unnoticed.
  const Gathered gathered = gatherFacts(name, directory, runner, places);
  if (gathered.ended) return *gathered.ended;
  std::variant<RemovalPlan, RemoveRefusal> decision = planRemoval(gathered.facts);
  if (RemoveRefusal* refusal = std::get_if<RemoveRefusal>(&decision)) {
    return RemoveOutcome{.kind = RemoveOutcome::Kind::Refused, .refusal = std::move(*refusal)};
  }
  return PlanRun(gathered.facts, std::get<RemovalPlan>(decision), runner, places).run();
}

}  // namespace

RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   process::CommandRunner& runner, const UnitPlaces& places) {
  using Kind = RemoveOutcome::Kind;
  const FolderLock folder(directory);
  if (folder.busy()) {
    return RemoveOutcome{.kind = Kind::Refused,
                         .refusal = RemoveRefusal{RemoveRefusal::Reason::AnotherSessionActing}};
  }
  // Before anything else: what a creation cut before its outcome left goes (the links its enable
  // made, the previous entry back, and systemd reloaded), so that what is deleted is the unit the
  // user had.
  const TakenOver taken = takeOverCut(unitFilePath(directory, name), runner);
  if (taken.error) {
    const Kind kind = taken.error->interrupted                       ? Kind::Interrupted
                      : taken.restoredPrevious || taken.removedLinks ? Kind::ReloadFailed
                                                                     : Kind::RemoveFailed;
    return RemoveOutcome{.kind = kind,
                         .error = taken.error,
                         .restoredPrevious = taken.restoredPrevious,
                         .undidEnable = taken.removedLinks};
  }
  RemoveOutcome outcome = removeHeld(name, directory, runner, places);
  outcome.restoredPrevious = taken.restoredPrevious;
  outcome.undidEnable = taken.removedLinks;
  return outcome;
}

}  // namespace unit

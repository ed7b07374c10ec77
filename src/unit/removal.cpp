#include "unit/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "text/descriptor.h"
#include "unit/removal_checks.h"
#include "unit/rules.h"
#include "unit/systemctl.h"

namespace unit {

RemovalKind removalKind(std::string_view name, std::string_view directory) {
  if (!isValidServiceName(name)) return RemovalKind::EntryOnly;
  const std::string path = unitFilePath(directory, name);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return RemovalKind::Unit;
  if (!S_ISLNK(info.st_mode)) return RemovalKind::Unit;
  std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0) return RemovalKind::EntryOnly;
  target.resize(static_cast<std::size_t>(length));
  while (target.size() > 1 && target.ends_with('/')) target.pop_back();
  const std::size_t slash = target.rfind('/');
  const std::string_view targetName =
      std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1);
  return targetName == name ? RemovalKind::LinkedUnit : RemovalKind::EntryOnly;
}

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
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return errno;
  bool empty = true;
  while (const dirent* item = readdir(folder)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") empty = false;
  }
  // A directory only read: closing it cannot lose anything.
  (void)closedir(folder);
  return empty ? 0 : ENOTEMPTY;
}

}  // namespace

MaybeError checkRemovable(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return fileError("remove", path, errno);
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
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
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return fileError("remove", path, errno);
  std::vector<std::string> children;
  while (const dirent* item = readdir(folder)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") children.push_back(path + "/" + std::string(name));
  }
  // A directory only read: closing it cannot lose anything.
  (void)closedir(folder);
  for (const std::string& child : children) {
    if (MaybeError blocked = checkTreeRemovable(child)) return blocked;
  }
  // What holds the folder: its own folder's permissions and attributes, and its own attributes.
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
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

std::string wholeFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// One removal under way: its entry, what it found out and did so far, and how it ends.
class Removal {
 public:
  Removal(std::string_view name, std::string_view directory, CommandRunner& runner,
          UnitPlaces places)
      : name_(name),
        directory_(directory),
        path_(unitFilePath(directory, name)),
        runner_(runner),
        places_(std::move(places)) {}

  RemoveOutcome run() {
    // Everything that could stop the removal halfway, or make it reach further than the unit,
    // is checked before anything changes: a service stopped and disabled whose file then
    // stays would be down for good, unnoticed.
    if (MaybeError missing = runner_.checkRunnable("systemctl")) {
      return refused(Reason::NoSystemctl, std::move(missing->text));
    }
    if (MaybeError blocked = checkRemovable(path_)) {
      return refused(Reason::NotRemovable, std::move(blocked->text));
    }
    if (MaybeError silent = probeSystemd(runner_)) {
      if (silent->interrupted) return ended(Kind::Refused, *silent);
      return refused(Reason::NotAnswering, std::move(silent->text));
    }
    if (std::optional<RemoveOutcome> refusal = decide()) return *refusal;

    if (entryOnly_ == EntryOnly::No) {
      if (MaybeError interrupted = stopAndDisable()) return ended(Kind::Refused, *interrupted);
      // A unit that failed (or failed as it stopped) is forgotten before its file goes: a cut
      // between the removal and the reload then leaves nothing of it that nothing lists (an
      // inactive unit without a file is unloaded by systemd).
      if (MaybeError interrupted = forget()) return ended(Kind::Refused, *interrupted);
    }
    for (const std::string& folder : dropInFolders_) {
      if (MaybeError error = removeTree(folder)) return ended(Kind::RemoveFailed, *error);
    }
    if (MaybeError error = removeEntry()) return ended(Kind::RemoveFailed, *error);
    return reloadAndAsk();
  }

 private:
  /// What the removal takes besides the entry.
  enum class EntryOnly {
    /// The unit is stopped and disabled: a unit file, a linked unit, a template.
    No,
    /// The entry stands over another file of the name, or masks one: systemd loads that unit
    /// once it is gone. Its own drop-in folders go with it.
    OverAnother,
    /// A mask with nothing beneath it: its own drop-in folders go with it.
    Mask,
    /// An alias, or not a unit name: only the entry.
    Alias,
  };

  RemoveOutcome refused(Reason reason, std::string detail, std::vector<std::string> units = {}) {
    outcome_.kind = Kind::Refused;
    outcome_.refusal = RemoveRefusal{reason, std::move(detail), std::move(units)};
    return outcome_;
  }
  RemoveOutcome ended(Kind kind, Error error) {
    outcome_.kind = kind;
    outcome_.error = std::move(error);
    return outcome_;
  }

  /// Asks systemd what the entry is and what the deletion would reach; decides what it does.
  /// A refusal, or an interrupt, ends it here.
  std::optional<RemoveOutcome> decide() {
    if (std::optional<RemoveOutcome> ended = whatTheEntryIs()) return ended;
    if (entryOnly_ == EntryOnly::Alias) return std::nullopt;
    dropInFolders_ = ownDropInFolders(name_, places_.dropIns);
    for (const std::string& folder : dropInFolders_) {
      if (MaybeError blocked = checkTreeRemovable(folder)) {
        return refused(Reason::PartStays, withinUnitFolder(blocked->text));
      }
    }
    if (entryOnly_ != EntryOnly::No) {
      outcome_.activeBefore = property(before_, "ActiveState");
      return std::nullopt;
    }
    std::vector<Properties> units;
    if (std::optional<RemoveOutcome> ended = whatIsStopped(units)) return ended;
    return checkWhatIsStopped(units);
  }

  /// Decides whether the entry is the unit, or only an entry (an alias, a mask, an entry over
  /// another file): for a unit, from what systemd says of it (into before_); for a template,
  /// which has no Id to ask for, from the entry's link.
  std::optional<RemoveOutcome> whatTheEntryIs() {
    if (!isValidServiceName(name_)) {
      entryOnly_ = EntryOnly::Alias;
      return std::nullopt;
    }
    // A link of the unit's own name, whatever its target's name: disable removes it.
    struct stat entry {};
    linked_ = lstat(path_.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    const std::string below = lowerUnitFile(name_, places_.below);
    if (!isStartableServiceName(name_)) {
      if (removalKind(name_, directory_) == RemovalKind::EntryOnly) {
        entryOnly_ = isMask() ? (below.empty() ? EntryOnly::Mask : EntryOnly::OverAnother)
                              : EntryOnly::Alias;
      } else if (!below.empty()) {
        entryOnly_ = EntryOnly::OverAnother;
      }
      return std::nullopt;
    }
    const ShownUnit shown = showUnit(runner_, name_, removalQuestion);
    if (shown.error && shown.error->interrupted) return ended(Kind::Refused, *shown.error);
    if (shown.error || property(shown.properties, "Id").empty()) {
      return refused(Reason::StateUnknown,
                     shown.error ? shown.error->text : "systemctl show printed no unit");
    }
    before_ = shown.properties;
    if (isMask() || property(before_, "LoadState") == "masked") {
      entryOnly_ = below.empty() ? EntryOnly::Mask : EntryOnly::OverAnother;
      outcome_.unmasked = true;
    } else if (isAlias(name_, before_)) {
      entryOnly_ = EntryOnly::Alias;
    } else if (!below.empty()) {
      entryOnly_ = EntryOnly::OverAnother;
    }
    return std::nullopt;
  }

  /// What will be stopped (into `units`): the unit, or the loaded instances of the template
  /// that systemd loads from its own file, with what systemd says of each.
  std::optional<RemoveOutcome> whatIsStopped(std::vector<Properties>& units) {
    if (isStartableServiceName(name_)) {
      units.push_back(before_);
      return std::nullopt;
    }
    const QueryOutput listed = runner_.query("systemctl", listServiceUnitsArgs());
    if (listed.error && listed.error->interrupted) return ended(Kind::Refused, *listed.error);
    std::vector<std::string> names;
    for (const UnitInstance& instance : parseTemplateInstances(listed.text, name_)) {
      names.push_back(instance.name);
    }
    if (names.empty()) return std::nullopt;
    const ShownUnits shown = showUnits(runner_, names, removalQuestion);
    if (shown.error && shown.error->interrupted) return ended(Kind::Refused, *shown.error);
    const std::vector<std::string> own = instancesOfTemplateFile(shown.units, path_);
    for (const Properties& instance : shown.units) {
      const std::string id = property(instance, "Id");
      if (std::find(own.begin(), own.end(), id) != own.end()) units.push_back(instance);
    }
    return std::nullopt;
  }

  /// Refuses what the stop of `units`, or the disable, could not do, or would reach beyond them.
  std::optional<RemoveOutcome> checkWhatIsStopped(const std::vector<Properties>& units) {
    for (const Properties& unit : units) {
      const std::string id = property(unit, "Id");
      forget_.push_back(id);
      const bool running = isRunningState(property(unit, "ActiveState"));
      // Inactive, a unit that refuses a stop by hand is left as it is: there is nothing to stop.
      if (refusesStop(unit)) {
        if (running) return refused(Reason::RefusesStop, {}, {id});
        continue;
      }
      toStop_.push_back({id, running});
      if (!property(unit, "ControlGroup").empty()) {
        controlGroups_.push_back(property(unit, "ControlGroup"));
      }
    }
    if (std::optional<RemoveOutcome> refusal = checkHolders(units)) return refusal;
    // The tool's own group: its stop would end the tool after the stop, before the rest.
    const std::string own = ownControlGroup(wholeFile("/proc/self/cgroup"));
    for (const std::string& group : controlGroups_) {
      if (isWithinControlGroup(own, group)) return refused(Reason::ToolInside, group);
    }
    for (const std::string& link : enablementLinks(name_, directory_)) {
      if (MaybeError blocked = checkRemovable(link)) {
        return refused(Reason::PartStays, withinUnitFolder(blocked->text));
      }
    }
    return std::nullopt;
  }

  /// Refuses when units that run or are enabled would start one of `units` again, or need it.
  std::optional<RemoveOutcome> checkHolders(const std::vector<Properties>& units) {
    std::vector<std::string> starters;
    std::vector<std::string> needers;
    std::vector<std::string> ours;
    for (const Properties& unit : units) ours.push_back(property(unit, "Id"));
    auto add = [&ours](std::vector<std::string>& into, const std::vector<std::string>& names) {
      for (const std::string& name : names) {
        // The instances of the same template do not hold one another.
        if (std::find(ours.begin(), ours.end(), name) != ours.end()) continue;
        if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
      }
    };
    // A hold that comes from the unit's own enablement links goes with its disable.
    const std::vector<std::string> links = enablementLinks(name_, directory_);
    for (const Properties& unit : units) {
      add(starters, unitsThatStartIt(unit, links));
      add(needers, unitsThatNeedIt(unit, links));
    }
    if (starters.empty() && needers.empty()) return std::nullopt;
    std::vector<std::string> holders = starters;
    holders.insert(holders.end(), needers.begin(), needers.end());
    const ShownUnits shown = showUnits(runner_, holders, holderQuestion);
    if (shown.error && shown.error->interrupted) return ended(Kind::Refused, *shown.error);
    if (shown.error) return refused(Reason::StateUnknown, shown.error->text);
    auto holding = [&shown](const std::vector<std::string>& names) {
      std::vector<std::string> found;
      for (const Properties& unit : shown.units) {
        const std::string id = property(unit, "Id");
        if (std::find(names.begin(), names.end(), id) != names.end() && isActiveOrEnabled(unit)) {
          found.push_back(id);
        }
      }
      return found;
    };
    if (std::vector<std::string> found = holding(starters); !found.empty()) {
      return refused(Reason::StartedByOthers, {}, std::move(found));
    }
    if (std::vector<std::string> found = holding(needers); !found.empty()) {
      return refused(Reason::NeededByOthers, {}, std::move(found));
    }
    return std::nullopt;
  }

  /// `error` ("remove PATH: reason") with a PATH in the unit folder named from there, so that
  /// the line is short enough to be read whole.
  std::string withinUnitFolder(std::string error) const {
    std::string folder = directory_;
    if (!folder.ends_with('/')) folder += '/';
    if (error.starts_with("remove " + folder)) error.erase(7, folder.size());
    return error;
  }

  bool isMask() const {
    char target[16] = {};
    const ssize_t length = readlink(path_.c_str(), target, sizeof target - 1);
    return length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == "/dev/null";
  }

  /// Stops `unit`; a failure is kept for the outcome (but for a unit that is not loaded:
  /// nothing runs that could be stopped), and only an interrupt is returned.
  MaybeError stop(const std::string& unit) {
    // systemctl stop says 5 for a unit that is not loaded.
    constexpr int notLoaded = 5;
    MaybeError error = UnitCalls(runner_, unit).run("stop");
    if (error && error->interrupted) return error;
    if (error && error->exitStatus != notLoaded && !stopError_) stopError_ = std::move(error);
    return std::nullopt;
  }

  /// Stops the unit (a template never runs itself, stop would fail on it: its running
  /// instances) and disables it, which may fail (no install section): the removal goes on.
  /// Only an interrupt is returned.
  MaybeError stopAndDisable() {
    const bool isTemplate = !isStartableServiceName(name_);
    for (const auto& [unit, running] : toStop_) {
      if (isTemplate && !running) continue;
      if (MaybeError interrupted = stop(unit)) return interrupted;
      if (isTemplate) outcome_.stoppedInstances.push_back(unit);
    }
    MaybeError disabled = UnitCalls(runner_, name_).run("disable");
    if (disabled && disabled->interrupted) return disabled;
    outcome_.stoppedAndDisabled = true;
    return std::nullopt;
  }

  /// reset-failed of each unit whose failed state systemd is to forget; only an interrupt is
  /// returned.
  MaybeError forget() {
    for (const std::string& unit : forget_) {
      MaybeError ignored = UnitCalls(runner_, unit).run("reset-failed");
      if (ignored && ignored->interrupted) return ignored;
    }
    return std::nullopt;
  }

  /// unlink removes a symbolic link itself, never its target. If the entry is an empty
  /// directory, rmdir takes it; the error reported is unlink's unless rmdir failed for a
  /// reason that says more than "not a directory".
  MaybeError removeEntry() {
    if (unlink(path_.c_str()) == 0) return std::nullopt;
    const int unlinkError = errno;
    // disable removes the links of a unit linked in from elsewhere, this entry among them.
    if (linked_ && entryOnly_ == EntryOnly::No && unlinkError == ENOENT) return std::nullopt;
    if (rmdir(path_.c_str()) == 0) return std::nullopt;
    const int rmdirError = errno;
    return fileError("remove", path_, rmdirError != ENOTDIR ? rmdirError : unlinkError);
  }

  /// Once the entry is gone: daemon-reload, and systemd's word on what became of the name.
  RemoveOutcome reloadAndAsk() {
    // The failed state was forgotten before the file went, after the stop had ended: nothing
    // can fail it again since (what would start it was refused), so no second reset-failed.
    MaybeError reloadError = reloadDaemon(runner_);
    if (reloadError && reloadError->interrupted) return ended(Kind::ReloadFailed, *reloadError);
    if (stopError_) {
      // The unit failed to stop: its file is gone, but it may run on, and that must not read
      // as a deletion.
      if (reloadError) stopError_->text += "; daemon-reload: " + reloadError->text;
      return ended(Kind::NotStopped, *stopError_);
    }
    if (reloadError) return ended(Kind::ReloadFailed, *reloadError);
    return askWhatBecameOfIt();
  }

  RemoveOutcome askWhatBecameOfIt() {
    const bool isTemplate = !isStartableServiceName(name_);
    if (!isValidServiceName(name_)) return outcome_;
    std::vector<std::string> asked;
    if (isTemplate) {
      for (const auto& stopped : toStop_) asked.push_back(stopped.first);
    } else {
      asked.push_back(name_);
    }
    std::vector<Properties> after;
    if (!asked.empty()) {
      const ShownUnits shown = showUnits(runner_, asked, outcomeQuestion);
      if (shown.error) return ended(Kind::Removed, *shown.error);
      after = shown.units;
    }
    if (entryOnly_ == EntryOnly::OverAnother) {
      // A template has no state to ask for: the file below is what answers to its name.
      if (isTemplate) {
        outcome_.kind = Kind::Uncovered;
        outcome_.answering = {{"FragmentPath", lowerUnitFile(name_, places_.below)}};
        return outcome_;
      }
      if (!after.empty() && property(after.front(), "LoadState") != "not-found") {
        outcome_.kind = Kind::Uncovered;
        outcome_.answering = after.front();
        return outcome_;
      }
    }
    for (const Properties& unit : after) {
      const std::string load = property(unit, "LoadState");
      const std::string active = property(unit, "ActiveState");
      const std::string id = property(unit, "Id");
      if (entryOnly_ == EntryOnly::Alias && id != name_) {
        outcome_.remaining = id;
      } else if (load != "not-found" || isRunningState(active) || active == "failed") {
        outcome_.remaining = load + " " + active + " (" + property(unit, "SubState") + ")";
      }
      if (!outcome_.remaining.empty()) {
        outcome_.kind = Kind::LeftBehind;
        return outcome_;
      }
    }
    for (const std::string& group : controlGroups_) {
      for (LeftProcess& process : processesInControlGroup(group, places_.cgroupRoot)) {
        outcome_.leftProcesses.push_back(std::move(process));
      }
    }
    if (!outcome_.leftProcesses.empty()) outcome_.kind = Kind::LeftBehind;
    return outcome_;
  }

  const std::string name_;
  const std::string directory_;
  const std::string path_;
  CommandRunner& runner_;
  RemoveOutcome outcome_{Kind::Removed};
  EntryOnly entryOnly_ = EntryOnly::No;
  /// The entry links to a file of the same unit elsewhere: disable removes it.
  bool linked_ = false;
  /// Where its own drop-in folders, and a unit of the name besides the unit folder, may lie.
  const UnitPlaces places_;
  /// What systemd said of the unit before anything (empty for a template).
  Properties before_;
  /// The units to stop, and whether each runs.
  std::vector<std::pair<std::string, bool>> toStop_;
  /// Their control groups, to see afterwards that nothing is left in them.
  std::vector<std::string> controlGroups_;
  std::vector<std::string> dropInFolders_;
  /// The first stop that failed for another reason than a unit that is not loaded.
  MaybeError stopError_;
  /// Whose failed state systemd is to forget.
  std::vector<std::string> forget_;
};

}  // namespace

RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner) {
  return removeSystemdService(name, directory, runner,
                              UnitPlaces{dropInPlaces(directory), lowerUnitPlaces()});
}

RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner, const UnitPlaces& places) {
  return Removal(name, directory, runner, places).run();
}

}  // namespace unit

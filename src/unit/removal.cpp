#include "unit/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/descriptor.h"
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

/// One removal under way: its entry, what it did so far, and how it ends.
class Removal {
 public:
  Removal(std::string_view name, std::string_view directory, CommandRunner& runner)
      : name_(name),
        path_(unitFilePath(directory, name)),
        kind_(removalKind(name, directory)),
        runner_(runner) {}

  RemoveOutcome run() {
    // Everything that could stop the removal halfway is checked before anything changes: a
    // service stopped and disabled whose file then stays would be down for good, unnoticed.
    if (MaybeError missing = runner_.checkRunnable("systemctl")) {
      return refused(RemoveRefusal::Reason::NoSystemctl, std::move(missing->text));
    }
    if (MaybeError blocked = checkRemovable(path_)) {
      return refused(RemoveRefusal::Reason::NotRemovable, std::move(blocked->text));
    }
    if (kind_ != RemovalKind::EntryOnly) {
      if (MaybeError interrupted = stopAndDisable()) return ended(Kind::Refused, *interrupted);
    }
    if (MaybeError error = removeEntry()) return ended(Kind::RemoveFailed, *error);
    return reloadAndForget();
  }

 private:
  RemoveOutcome refused(RemoveRefusal::Reason reason, std::string detail) {
    outcome_.kind = Kind::Refused;
    outcome_.refusal = RemoveRefusal{reason, std::move(detail)};
    return outcome_;
  }
  RemoveOutcome ended(Kind kind, Error error) {
    outcome_.kind = kind;
    outcome_.error = std::move(error);
    return outcome_;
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
  /// instances) and disables it, which may fail (no install section, masked): the removal goes
  /// on. Only an interrupt is returned.
  MaybeError stopAndDisable() {
    if (isStartableServiceName(name_)) {
      if (MaybeError interrupted = stop(name_)) return interrupted;
      forget_.push_back(name_);
    } else {
      const QueryOutput listed = runner_.query("systemctl", listServiceUnitsArgs());
      if (listed.error && listed.error->interrupted) return listed.error;
      for (const UnitInstance& instance : parseTemplateInstances(listed.text, name_)) {
        forget_.push_back(instance.name);
        if (!isRunningState(instance.activeState)) continue;
        if (MaybeError interrupted = stop(instance.name)) return interrupted;
        outcome_.stoppedInstances.push_back(instance.name);
      }
    }
    MaybeError disabled = UnitCalls(runner_, name_).run("disable");
    if (disabled && disabled->interrupted) return disabled;
    outcome_.stoppedAndDisabled = true;
    return std::nullopt;
  }

  /// unlink removes a symbolic link itself, never its target. If the entry is an empty
  /// directory, rmdir takes it; the error reported is unlink's unless rmdir failed for a
  /// reason that says more than "not a directory".
  MaybeError removeEntry() {
    if (unlink(path_.c_str()) == 0) return std::nullopt;
    const int unlinkError = errno;
    // disable removes the links of a unit linked in from elsewhere, this entry among them.
    if (kind_ == RemovalKind::LinkedUnit && unlinkError == ENOENT) return std::nullopt;
    if (rmdir(path_.c_str()) == 0) return std::nullopt;
    const int rmdirError = errno;
    return fileError("remove", path_, rmdirError != ENOTDIR ? rmdirError : unlinkError);
  }

  /// Once the entry is gone: daemon-reload, and reset-failed of each unit that had failed (or
  /// failed as it stopped), which would linger as failed in systemd.
  RemoveOutcome reloadAndForget() {
    MaybeError reloadError = reloadDaemon(runner_);
    if (reloadError && reloadError->interrupted) return ended(Kind::ReloadFailed, *reloadError);
    for (const std::string& unit : forget_) {
      MaybeError ignored = UnitCalls(runner_, unit).run("reset-failed");
      if (ignored && ignored->interrupted) return ended(Kind::Removed, *ignored);
    }
    if (stopError_) {
      // The unit refused to stop (RefuseManualStop=): its file is gone, but it may run on, and
      // that must not read as a deletion.
      if (reloadError) stopError_->text += "; daemon-reload: " + reloadError->text;
      return ended(Kind::NotStopped, *stopError_);
    }
    if (reloadError) return ended(Kind::ReloadFailed, *reloadError);
    return outcome_;
  }

  const std::string name_;
  const std::string path_;
  const RemovalKind kind_;
  CommandRunner& runner_;
  RemoveOutcome outcome_{Kind::Removed};
  /// The first stop that failed for another reason than a unit that is not loaded.
  MaybeError stopError_;
  /// Whose failed state systemd is to forget once the entry is gone.
  std::vector<std::string> forget_;
};

}  // namespace

RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner) {
  return Removal(name, directory, runner).run();
}

}  // namespace unit

#include "unit/service.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unit/command.h"
#include "unit/rules.h"

namespace unit {

namespace {

/// Twelve characters of [A-Za-z0-9], unpredictable where the kernel gives randomness.
std::string randomSuffix() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned long long> counter{0};
  unsigned char bytes[12] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Early in boot the pool may not be ready: O_EXCL keeps this safe, only less secret.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                             (static_cast<unsigned long long>(getpid()) << 40) ^ ++counter;
    for (unsigned char& byte : bytes) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix.push_back(alphabet[byte % alphabet.size()]);
  return suffix;
}

/// Replaces `path` with a file holding `text`, so that a reader (systemd on daemon-reload)
/// sees either the old file or the whole new one, never a half-written one: the text goes
/// to a new temporary file in the same directory, is flushed to disk, and is renamed over
/// `path`. A symbolic link at `path` is replaced, never written through: a masked unit links
/// to /dev/null, and a unit linked in from a vendor directory must stay as it is there.
///
/// Errors name `path`, never the temporary file, and are mapped onto what writing the file
/// in place would have reported: creating the temporary file or giving it the old file's
/// owner and mode is "open"; a write or the fsync that completes the writing is "write";
/// closing is "close"; a rename that fails (`path` is a directory, a mount point) is "open",
/// because that is where opening `path` for writing would have failed. The temporary file
/// is removed after any failure.
MaybeError replaceFile(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  const std::string prefix = path.substr(0, slash + 1);  // directory with its slash, or ""
  // Short enough that the temporary name fits where the unit's name fits.
  const std::string base = path.substr(slash + 1, 200);

  struct stat old {};
  const bool keepAttributes = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string tempPath;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tempPath = prefix + "." + base + "." + randomSuffix();
    // 0644 less the umask, applied by the kernel, for a file that did not exist.
    fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) return fileError("open", path, errno);
  }
  if (fd < 0) return fileError("open", path, EEXIST);

  auto fail = [&](Error error) -> MaybeError {
    if (fd >= 0) close(fd);
    unlink(tempPath.c_str());
    return error;
  };

  if (keepAttributes) {
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0) return fail(fileError("open", path, errno));
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
      return fail(fileError("open", path, errno));
    }
    // After fchown, which may clear set-id bits.
    if (fchmod(fd, old.st_mode & 07777) != 0) return fail(fileError("open", path, errno));
  }

  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("write", path, errno));
    }
    if (n == 0) return fail(Error{"unexpected EOF"});
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fail(fileError("write", path, errno));
  const int closed = close(fd);
  fd = -1;
  // On Linux the descriptor is gone even when close reports EINTR; only real errors count.
  if (closed != 0 && errno != EINTR) return fail(fileError("close", path, errno));

  if (rename(tempPath.c_str(), path.c_str()) != 0) return fail(fileError("open", path, errno));

  // Make the rename itself durable; the file is in place whatever this reports.
  const std::string directory = prefix.empty() ? "." : prefix;
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return std::nullopt;
}

}  // namespace

std::string renderUnitFile(const ServiceConfig& conf) {
  std::string text;
  text.reserve(214 + conf.Description.size() + conf.User.size() + conf.Command.size() +
               conf.WorkingDirectory.size());
  text.append("[Unit]\n");
  text.append("Description=").append(conf.Description).append("\n");
  text.append("After=network.target\n");
  text.append("\n");
  text.append("[Service]\n");
  text.append("Type=simple\n");
  text.append("User=").append(conf.User).append("\n");
  text.append("ExecStart=").append(conf.Command).append("\n");
  text.append("Restart=on-failure\n");
  text.append("WorkingDirectory=").append(conf.WorkingDirectory).append("\n");
  text.append("\n");
  text.append("[Install]\n");
  text.append("WantedBy=multi-user.target\n");
  return text;
}

namespace {

ConfigProblem configProblem(CommandProblem problem) {
  switch (problem) {
    case CommandProblem::UnbalancedQuote:
      return ConfigProblem::UnbalancedQuote;
    case CommandProblem::SeveralCommands:
      return ConfigProblem::SeveralCommands;
    case CommandProblem::NoProgram:
      return ConfigProblem::NoProgram;
    case CommandProblem::UnknownPrefix:
      return ConfigProblem::UnknownPrefix;
    case CommandProblem::SpecifierInProgram:
      return ConfigProblem::SpecifierInProgram;
    case CommandProblem::UnsafeProgram:
      return ConfigProblem::UnsafeProgram;
    case CommandProblem::DirectoryProgram:
      return ConfigProblem::DirectoryProgram;
    case CommandProblem::InvalidProgramPath:
      return ConfigProblem::InvalidProgramPath;
    case CommandProblem::UnknownSpecifier:
      return ConfigProblem::UnknownSpecifier;
    case CommandProblem::UnsafeArgument:
      return ConfigProblem::UnsafeArgument;
  }
  return ConfigProblem::UnsafeProgram;
}

}  // namespace

std::optional<ConfigRefusal> checkServiceConfig(const ServiceConfig& conf) {
  // Each value is a line of the file; the name is not (it only names the file).
  const std::pair<ConfigField, const std::string*> lines[] = {
      {ConfigField::Description, &conf.Description},
      {ConfigField::Command, &conf.Command},
      {ConfigField::User, &conf.User},
  };
  for (const auto& [field, value] : lines) {
    if (value->ends_with('\\')) return ConfigRefusal{field, ConfigProblem::EndsInBackslash};
    if (!isUnitFileText(*value)) return ConfigRefusal{field, ConfigProblem::UnsafeText};
  }
  if (!hasOnlyKnownSpecifiers(conf.Description)) {
    return ConfigRefusal{ConfigField::Description, ConfigProblem::UnknownSpecifier};
  }
  if (const CommandReading reading = readCommandLine(conf.Command); reading.problem) {
    return ConfigRefusal{ConfigField::Command, configProblem(*reading.problem)};
  }
  if (!isValidUserValue(unitFileValue(conf.User))) {
    return ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser};
  }
  if (!isVerbatimLineValue(conf.WorkingDirectory) || !conf.WorkingDirectory.starts_with('/')) {
    return ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory};
  }
  return std::nullopt;
}

MaybeError createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                CommandRunner& runner) {
  if (checkServiceConfig(conf)) {
    return Error{"refused: the unit file would not read back as written"};
  }
  const std::string path = unitFilePath(directory, conf.Name);
  if (MaybeError error = replaceFile(path, renderUnitFile(conf))) return error;
  // Nothing is rolled back: a unit that fails to start stays written and enabled, so that
  // its status can be read and the unit fixed or removed.
  for (const auto& args :
       {std::vector<std::string>{"daemon-reload"}, systemctlUnitArgs("enable", conf.Name)}) {
    MaybeError ignored = runner.run("systemctl", args);
    if (ignored && ignored->interrupted) return ignored;
  }
  return runner.run("systemctl", systemctlUnitArgs("start", conf.Name));
}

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

MaybeError removeSystemdService(std::string_view name, std::string_view directory,
                                CommandRunner& runner) {
  const std::string unitName(name);
  const std::string path = unitFilePath(directory, name);
  const RemovalKind kind = removalKind(name, directory);
  // systemctl stop says 5 for a unit that is not loaded: nothing runs that could be stopped.
  constexpr int notLoaded = 5;
  MaybeError stopError;
  if (kind != RemovalKind::EntryOnly) {
    // Either may fail (not running, no install section, masked); the removal goes on.
    for (const char* verb : {"stop", "disable"}) {
      MaybeError error = runner.run("systemctl", systemctlUnitArgs(verb, unitName));
      if (error && error->interrupted) return error;
      if (error && verb == std::string_view("stop") && error->exitStatus != notLoaded) {
        stopError = std::move(error);
      }
    }
  }

  // unlink removes a symbolic link itself, never its target. If the entry is an empty
  // directory, rmdir takes it; the error reported is unlink's unless rmdir failed for a
  // reason that says more than "not a directory".
  if (unlink(path.c_str()) != 0) {
    const int unlinkError = errno;
    // disable removes the links of a unit linked in from elsewhere, this entry among them.
    const bool goneWithDisable = kind == RemovalKind::LinkedUnit && unlinkError == ENOENT;
    if (!goneWithDisable && rmdir(path.c_str()) != 0) {
      const int rmdirError = errno;
      return fileError("remove", path, rmdirError != ENOTDIR ? rmdirError : unlinkError);
    }
  }
  MaybeError reloadError = runner.run("systemctl", {"daemon-reload"});
  if (!stopError) return reloadError;
  // The unit refused to stop (RefuseManualStop=, a failing ExecStop=): its file is gone, but it
  // may run on, and that must not read as a deletion.
  stopError->unitNotStopped = true;
  if (reloadError && !reloadError->interrupted) {
    stopError->text += "; daemon-reload: " + reloadError->text;
  } else if (reloadError) {
    return reloadError;
  }
  return stopError;
}

}  // namespace unit

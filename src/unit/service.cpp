#include "unit/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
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

/// Closes a descriptor at scope exit, unless it was taken back.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) (void)::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  /// Closes it now; 0, or -1 with errno set.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

/// Unlinks a name at scope exit, unless it was kept.
class NameGuard {
 public:
  NameGuard() = default;
  ~NameGuard() {
    if (!path_.empty()) (void)unlink(path_.c_str());
  }
  NameGuard(const NameGuard&) = delete;
  NameGuard& operator=(const NameGuard&) = delete;
  void watch(std::string path) { path_ = std::move(path); }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

/// A free name for a temporary file beside `path` in its folder: ".NAME.XXXXXXXXXXXX".
std::string temporaryName(const std::string& prefix, const std::string& base) {
  return prefix + "." + base + "." + randomSuffix();
}

/// Gives the anonymous file `fd` the name `name`; 0, or the errno.
int linkAnonymous(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // Without /proc, the descriptor itself (this needs CAP_DAC_READ_SEARCH, which root has).
  if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0 &&
      linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  return errno;
}

/// Replaces `path` with a file holding `text`, so that a reader (systemd on daemon-reload)
/// sees either the old file or the whole new one, never a half-written one, and a kill at
/// any moment leaves no half-written file behind: the text goes into an anonymous file
/// (O_TMPFILE) in the same folder, is flushed to disk, and only then gets a name: `path` itself
/// when nothing is there, else a temporary name that is at once renamed over `path`. Where the
/// file system has no anonymous files, a named temporary file takes its place. A symbolic link
/// at `path` is replaced, never written through: a masked unit links to /dev/null, and a unit
/// linked in from a vendor directory must stay as it is there.
///
/// Errors name `path`, never the temporary file, and are mapped onto what writing the file
/// in place would have reported: creating the file or giving it the old file's owner and mode
/// is "open"; a write or the fsync that completes the writing is "write"; closing is "close";
/// naming it (`path` is a directory, a mount point) is "open", because that is where opening
/// `path` for writing would have failed. No temporary name is left after any failure.
MaybeError replaceFile(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  const std::string prefix = path.substr(0, slash + 1);  // directory with its slash, or ""
  const std::string directory = prefix.empty() ? "." : prefix;
  // Short enough that the temporary name fits where the unit's name fits.
  const std::string base = path.substr(slash + 1, 200);

  struct stat old {};
  const bool exists = lstat(path.c_str(), &old) == 0;
  const bool keepAttributes = exists && S_ISREG(old.st_mode);

  NameGuard temporary;
  std::string named;  // the named temporary file, where there is no anonymous one
  // 0644 less the umask, applied by the kernel, for a file that did not exist.
  int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      named = temporaryName(prefix, base);
      fd = open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0 && errno != EEXIST) return fileError("open", path, errno);
    }
    if (fd < 0) return fileError("open", path, EEXIST);
    temporary.watch(named);
  } else if (fd < 0) {
    return fileError("open", path, errno);
  }
  Descriptor file(fd);

  if (keepAttributes) {
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0) return fileError("open", path, errno);
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
      return fileError("open", path, errno);
    }
    // After fchown, which may clear set-id bits.
    if (fchmod(fd, old.st_mode & 07777) != 0) return fileError("open", path, errno);
  }

  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path, errno);
    }
    if (n == 0) return Error{"unexpected EOF"};
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fileError("write", path, errno);

  // The text is complete: now it gets a name.
  NameGuard linkedAsPath;
  if (named.empty()) {
    int err = exists ? EEXIST : linkAnonymous(fd, path);
    if (err == 0) {
      linkedAsPath.watch(path);
    } else if (err == EEXIST) {
      for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        named = temporaryName(prefix, base);
        err = linkAnonymous(fd, named);
      }
      if (err != 0) return fileError("open", path, err);
      temporary.watch(named);
    } else {
      return fileError("open", path, err);
    }
  }
  // On Linux the descriptor is gone even when close reports EINTR; only real errors count.
  if (file.close() != 0 && errno != EINTR) return fileError("close", path, errno);
  if (!named.empty() && rename(named.c_str(), path.c_str()) != 0) {
    return fileError("open", path, errno);
  }
  temporary.keep();
  linkedAsPath.keep();

  // Make the new name durable; the file is in place whatever this reports.
  Descriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)fsync(folder.get());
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

bool userExists(std::string_view user) {
  if (user.empty()) return true;
  const std::string name(user);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A name made of digits is a UID to systemd: it must exist all the same.
  const bool numeric = name.find_first_not_of("0123456789") == std::string::npos;
  if (numeric && name.size() < 11) {
    const unsigned long uid = std::stoul(name);
    if (uid > 0xFFFFFFFEUL) return false;
    for (;;) {
      const int err =
          getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
      if (err != ERANGE || buffer.size() > (1U << 20)) break;
      buffer.resize(buffer.size() * 2);
    }
    return found != nullptr;
  }
  for (;;) {
    const int err = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (err != ERANGE || buffer.size() > (1U << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr;
}

std::map<std::string, std::string, std::less<>> parseProperties(std::string_view text) {
  std::map<std::string, std::string, std::less<>> properties;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    properties.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return properties;
}

std::string_view exitStatusName(int status) {
  // systemd's names for the statuses that systemctl status shows by name.
  static constexpr std::string_view systemdNames[] = {
      "CHDIR",
      "NICE",
      "FDS",
      "EXEC",
      "MEMORY",
      "LIMITS",
      "OOM_ADJUST",
      "SIGNAL_MASK",
      "STDIN",
      "STDOUT",
      "CHROOT",
      "IOPRIO",
      "TIMERSLACK",
      "SECUREBITS",
      "SETSCHEDULER",
      "CPUAFFINITY",
      "GROUP",
      "USER",
      "CAPABILITIES",
      "CGROUP",
      "SETSID",
      "CONFIRM",
      "STDERR",
      "",
      "PAM",
      "NETWORK",
      "NAMESPACE",
      "NO_NEW_PRIVILEGES",
      "SECCOMP",
      "SELINUX_CONTEXT",
      "PERSONALITY",
      "APPARMOR_PROFILE",
      "ADDRESS_FAMILIES",
      "RUNTIME_DIRECTORY",
      "",
      "CHOWN",
      "SMACK_PROCESS_LABEL",
      "KEYRING",
      "STATE_DIRECTORY",
      "CACHE_DIRECTORY",
      "LOGS_DIRECTORY",
      "CONFIGURATION_DIRECTORY",
      "NUMA_POLICY",
      "CREDENTIALS",
      "",
      "BPF",
  };
  if (status == 0) return "SUCCESS";
  if (status == 1) return "FAILURE";
  if (status >= 200 && status < 200 + static_cast<int>(std::size(systemdNames))) {
    return systemdNames[status - 200];
  }
  if (status == 255) return "EXCEPTION";
  return {};
}

namespace {

std::string property(const std::map<std::string, std::string, std::less<>>& properties,
                     std::string_view key) {
  const auto found = properties.find(key);
  return found == properties.end() ? std::string() : found->second;
}

/// What systemd holds of a unit before it is written: who it is, where it comes from, whether
/// it runs.
constexpr const char* knownProperties =
    "--property=Id,LoadState,FragmentPath,ActiveState,SubState,NRestarts";
/// What tells whether a started unit keeps running, and why not.
constexpr const char* runningProperties =
    "--property=ActiveState,SubState,Result,NRestarts,ExecMainCode,ExecMainStatus";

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

bool isRunningState(std::string_view activeState) {
  return activeState == "active" || activeState == "activating" || activeState == "reloading" ||
         activeState == "deactivating" || activeState == "refreshing";
}

/// systemd's account of a unit that was restarted after a failure and runs again: the main
/// process's exit is known only between two runs, so the unit is watched a moment longer for one
/// (a program that ends at once is soon caught between runs, or in its start limit); else the
/// account says how often it was restarted.
std::string accountOfARestartedUnit(
    const std::string& name, CommandRunner& runner,
    const std::map<std::string, std::string, std::less<>>& running) {
  constexpr auto step = std::chrono::milliseconds(50);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!runner.settle(name, step)) break;
    const QueryOutput now =
        runner.query("systemctl", systemctlUnitArgs("show", name, {runningProperties}));
    if (now.error) break;
    const auto state = parseProperties(now.text);
    if (property(state, "ActiveState") != "active") return unitFailure(state);
  }
  return unitFailure(running) + ", restarted " + property(running, "NRestarts") + " times";
}

CreateOutcome refused(CreateRefusal refusal) {
  return CreateOutcome{CreateOutcome::Kind::Refused, std::move(refusal), std::nullopt};
}

CreateOutcome failed(CreateOutcome::Kind kind, Error error) {
  return CreateOutcome{kind, std::nullopt, std::move(error)};
}

}  // namespace

std::string unitFailure(const std::map<std::string, std::string, std::less<>>& properties) {
  std::string text = property(properties, "ActiveState");
  if (const std::string sub = property(properties, "SubState"); !sub.empty()) {
    text += " (" + sub + ")";
  }
  if (const std::string result = property(properties, "Result"); !result.empty()) {
    text += " (Result: " + result + ")";
  }
  const std::string code = property(properties, "ExecMainCode");
  const std::string status = property(properties, "ExecMainStatus");
  // CLD_EXITED, CLD_KILLED, CLD_DUMPED; 0 when the main process never ended.
  if (code == "1") {
    text += ", code=exited, status=" + status;
    char* end = nullptr;
    const long number = std::strtol(status.c_str(), &end, 10);
    if (!status.empty() && *end == '\0' && !exitStatusName(static_cast<int>(number)).empty()) {
      text.append("/").append(exitStatusName(static_cast<int>(number)));
    }
  } else if (code == "2" || code == "3") {
    text += code == "2" ? ", code=killed, signal=" : ", code=dumped, signal=";
    char* end = nullptr;
    const long number = std::strtol(status.c_str(), &end, 10);
    const char* name =
        status.empty() || *end != '\0' ? nullptr : sigabbrev_np(static_cast<int>(number));
    text += name != nullptr ? std::string(name) : status;
  }
  return text;
}

CreateOutcome createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                   CommandRunner& runner) {
  using Kind = CreateOutcome::Kind;
  using Reason = CreateRefusal::Reason;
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

  // A name that systemd already loads from another file (a unit shipped in /lib, an alias of
  // another unit, a generated one) is not new: a file here would silently take its place.
  const std::string path = unitFilePath(directory, conf.Name);
  const QueryOutput known =
      runner.query("systemctl", systemctlUnitArgs("show", conf.Name, {knownProperties}));
  if (known.error && known.error->interrupted) return failed(Kind::StartFailed, *known.error);
  const auto before = parseProperties(known.text);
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
  const std::string activeState = property(before, "ActiveState");

  if (MaybeError error = replaceFile(path, renderUnitFile(conf))) {
    return failed(Kind::WriteFailed, *error);
  }
  // Nothing is rolled back: a unit that fails to start stays written and enabled, so that
  // its status can be read and the unit fixed or removed.
  for (const auto& args :
       {std::vector<std::string>{"daemon-reload"}, systemctlUnitArgs("enable", conf.Name)}) {
    MaybeError ignored = runner.run("systemctl", args);
    if (ignored && ignored->interrupted) return failed(Kind::StartFailed, *ignored);
  }
  // A running unit keeps its old process through a start: the new definition takes effect
  // only with a restart. A unit that failed, or fails again and again (systemd restarted it:
  // it may be running for a moment or waiting for the next try), is reset first, start limit
  // included, so that a corrected definition starts.
  const bool wasRunning = isRunningState(activeState);
  const std::string restarts = property(before, "NRestarts");
  if (activeState == "failed" || property(before, "SubState") == "auto-restart" ||
      (!restarts.empty() && restarts != "0")) {
    MaybeError ignored = runner.run("systemctl", systemctlUnitArgs("reset-failed", conf.Name));
    if (ignored && ignored->interrupted) return failed(Kind::StartFailed, *ignored);
  }
  if (MaybeError error =
          runner.run("systemctl", systemctlUnitArgs(wasRunning ? "restart" : "start", conf.Name))) {
    return failed(Kind::StartFailed, *error);
  }

  // systemctl start of a simple service returns before its program runs: only a moment later
  // does systemd know whether it could be executed, and whether it stays up.
  // The checks keep to their times: the time a check takes comes off the wait for the next,
  // so the watch costs the settle time and one check, not five checks more.
  constexpr auto step = settleTime / 5;
  auto checkTook = std::chrono::milliseconds(0);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!runner.settle(conf.Name, std::max(step - checkTook, std::chrono::milliseconds(0)))) {
      return failed(Kind::StartFailed, Error{"interrupted", true});
    }
    const auto checkStarted = std::chrono::steady_clock::now();
    const QueryOutput now =
        runner.query("systemctl", systemctlUnitArgs("show", conf.Name, {runningProperties}));
    checkTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - checkStarted);
    if (now.error) return failed(Kind::StartFailed, *now.error);
    const auto state = parseProperties(now.text);
    const std::string active = property(state, "ActiveState");
    const bool restarted =
        !property(state, "NRestarts").empty() && property(state, "NRestarts") != "0";
    if (restarted && active == "active") {
      // It failed and runs again: its account is that of a run that ended.
      return failed(Kind::NotRunning, Error{accountOfARestartedUnit(conf.Name, runner, state)});
    }
    const bool running = active == "active" || active == "activating";
    if (!running || property(state, "SubState") == "auto-restart" || restarted ||
        (waited + step >= settleTime && active != "active")) {
      return failed(Kind::NotRunning, Error{unitFailure(state)});
    }
  }
  return CreateOutcome{wasRunning ? Kind::Restarted : Kind::Started, std::nullopt, std::nullopt};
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

MaybeError checkRemovable(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return fileError("remove", path, errno);
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  // Write and search permission on the folder; a read-only file system answers EROFS here.
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fileError("remove", path, errno);
  }
  // Immutable or append-only attributes (chattr +i, +a) on the folder or the entry make unlink
  // fail with EPERM, whoever asks. A link has no attributes of its own.
  auto attributesForbid = [](int fd) {
    int flags = 0;
    return fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  };
  {
    Descriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (attributesForbid(folder.get())) return fileError("remove", path, EPERM);
  }
  if (S_ISREG(entry.st_mode) || S_ISDIR(entry.st_mode)) {
    Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (attributesForbid(file.get())) return fileError("remove", path, EPERM);
  }
  if (S_ISDIR(entry.st_mode)) {
    // Only an empty folder can go, as rmdir takes it.
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return fileError("remove", path, errno);
    bool empty = true;
    while (const dirent* item = readdir(folder)) {
      const std::string_view name = item->d_name;
      if (name != "." && name != "..") empty = false;
    }
    // A directory only read: closing it cannot lose anything.
    (void)closedir(folder);
    if (!empty) return fileError("remove", path, ENOTEMPTY);
  }
  return std::nullopt;
}

RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner) {
  using Kind = RemoveOutcome::Kind;
  const std::string unitName(name);
  const std::string path = unitFilePath(directory, name);
  const RemovalKind kind = removalKind(name, directory);
  RemoveOutcome outcome{Kind::Removed, std::nullopt, {}, false};
  auto ended = [&outcome](Kind endKind, Error error) {
    outcome.kind = endKind;
    outcome.error = std::move(error);
    return outcome;
  };

  // Everything that could stop the removal halfway is checked before anything changes: a
  // service stopped and disabled whose file then stays would be down for good, unnoticed.
  if (MaybeError missing = runner.checkRunnable("systemctl")) return ended(Kind::Refused, *missing);
  if (MaybeError blocked = checkRemovable(path)) return ended(Kind::Refused, *blocked);

  // systemctl stop says 5 for a unit that is not loaded: nothing runs that could be stopped.
  constexpr int notLoaded = 5;
  MaybeError stopError;
  auto stop = [&](const std::string& unitToStop) -> MaybeError {
    MaybeError error = runner.run("systemctl", systemctlUnitArgs("stop", unitToStop));
    if (error && error->interrupted) return error;
    if (error && error->exitStatus != notLoaded && !stopError) stopError = std::move(error);
    return std::nullopt;
  };
  // Whose failed state systemd is to forget once the entry is gone.
  std::vector<std::string> forget;
  if (kind != RemovalKind::EntryOnly) {
    if (isStartableServiceName(unitName)) {
      if (MaybeError interrupted = stop(unitName)) return ended(Kind::Refused, *interrupted);
      forget.push_back(unitName);
    } else {
      // A template never runs itself (stop would fail on it): its instances do.
      const QueryOutput listed = runner.query("systemctl", listServiceUnitsArgs());
      if (listed.error && listed.error->interrupted) return ended(Kind::Refused, *listed.error);
      for (const UnitInstance& instance : parseTemplateInstances(listed.text, unitName)) {
        forget.push_back(instance.name);
        if (!isRunningState(instance.activeState)) continue;
        if (MaybeError interrupted = stop(instance.name)) return ended(Kind::Refused, *interrupted);
        outcome.stoppedInstances.push_back(instance.name);
      }
    }
    // It may fail (no install section, masked); the removal goes on.
    MaybeError disabled = runner.run("systemctl", systemctlUnitArgs("disable", unitName));
    if (disabled && disabled->interrupted) return ended(Kind::Refused, *disabled);
    outcome.stoppedAndDisabled = true;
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
      return ended(Kind::RemoveFailed,
                   fileError("remove", path, rmdirError != ENOTDIR ? rmdirError : unlinkError));
    }
  }
  MaybeError reloadError = runner.run("systemctl", {"daemon-reload"});
  if (reloadError && reloadError->interrupted) return ended(Kind::ReloadFailed, *reloadError);
  // A unit that had failed (or failed as it stopped) would linger as failed in systemd.
  for (const std::string& unitToForget : forget) {
    MaybeError ignored = runner.run("systemctl", systemctlUnitArgs("reset-failed", unitToForget));
    if (ignored && ignored->interrupted) return ended(Kind::Removed, *ignored);
  }
  if (stopError) {
    // The unit refused to stop (RefuseManualStop=): its file is gone, but it may run on, and
    // that must not read as a deletion.
    if (reloadError) stopError->text += "; daemon-reload: " + reloadError->text;
    return ended(Kind::NotStopped, *stopError);
  }
  if (reloadError) return ended(Kind::ReloadFailed, *reloadError);
  return outcome;
}

}  // namespace unit

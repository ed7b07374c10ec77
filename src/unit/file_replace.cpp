#include "unit/file_replace.h"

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

#include "text/descriptor.h"

namespace unit {

namespace {

using text::Descriptor;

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

/// The file to replace, as found before anything is written.
struct Target {
  std::string path;
  std::string prefix;     ///< the directory with its slash, or ""
  std::string directory;  ///< the directory, "." for a bare name
  std::string base;       ///< the file's name, cut short enough for a temporary name to fit
  bool exists = false;
  /// A regular file is there: the new one takes its owner and mode.
  bool keepAttributes = false;
  struct stat old {};
};

Target findTarget(const std::string& path) {
  Target target;
  const std::size_t slash = path.rfind('/');
  target.path = path;
  target.prefix = path.substr(0, slash + 1);
  target.directory = target.prefix.empty() ? "." : target.prefix;
  // Short enough that the temporary name fits where the unit's name fits.
  target.base = path.substr(slash + 1, 200);
  target.exists = lstat(path.c_str(), &target.old) == 0;
  target.keepAttributes = target.exists && S_ISREG(target.old.st_mode);
  return target;
}

/// A free name for a temporary file beside the target in its folder: ".NAME.XXXXXXXXXXXX".
std::string temporaryName(const Target& target) {
  return target.prefix + "." + target.base + "." + randomSuffix();
}

/// The new file while it is written: anonymous, or under `named` where the file system has no
/// anonymous files (then `temporary` unlinks that name unless it is kept).
struct NewFile {
  Descriptor file;
  std::string named;
  NameGuard temporary;
};

/// Opens the new file in the target's folder; 0644 less the umask (applied by the kernel) for a
/// file that did not exist.
MaybeError openNewFile(const Target& target, NewFile& out) {
  out.file = Descriptor(open(target.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (out.file.valid()) return std::nullopt;
  if (errno != EOPNOTSUPP && errno != EISDIR) return fileError("open", target.path, errno);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryName(target);
    out.file =
        Descriptor(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.file.valid()) {
      out.temporary.watch(name);
      out.named = std::move(name);
      return std::nullopt;
    }
    if (errno != EEXIST) return fileError("open", target.path, errno);
  }
  return fileError("open", target.path, EEXIST);
}

/// Gives the new file the owner and mode of the one it replaces.
MaybeError takeOverAttributes(const Target& target, int fd) {
  struct stat fresh {};
  if (fstat(fd, &fresh) != 0) return fileError("open", target.path, errno);
  if ((fresh.st_uid != target.old.st_uid || fresh.st_gid != target.old.st_gid) &&
      fchown(fd, target.old.st_uid, target.old.st_gid) != 0) {
    return fileError("open", target.path, errno);
  }
  // After fchown, which may clear set-id bits.
  if (fchmod(fd, target.old.st_mode & 07777) != 0) return fileError("open", target.path, errno);
  return std::nullopt;
}

/// Writes all of `text` and flushes it to disk.
MaybeError writeDurably(const Target& target, int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", target.path, errno);
    }
    if (n == 0) return Error{"unexpected EOF"};
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fileError("write", target.path, errno);
  return std::nullopt;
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

/// Gives the complete anonymous file a name: the target's own when nothing is there (watched by
/// `linkedAsPath` until the replacement is complete), else a temporary name.
MaybeError linkNewFile(const Target& target, NewFile& file, NameGuard& linkedAsPath) {
  int err = target.exists ? EEXIST : linkAnonymous(file.file.get(), target.path);
  if (err == 0) {
    linkedAsPath.watch(target.path);
    return std::nullopt;
  }
  if (err != EEXIST) return fileError("open", target.path, err);
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    file.named = temporaryName(target);
    err = linkAnonymous(file.file.get(), file.named);
  }
  if (err != 0) return fileError("open", target.path, err);
  file.temporary.watch(file.named);
  return std::nullopt;
}

/// Makes the new name durable; the file is in place whatever this reports.
void syncFolder(const Target& target) {
  Descriptor folder(open(target.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)fsync(folder.get());
}

}  // namespace

MaybeError replaceFile(const std::string& path, std::string_view text) {
  const Target target = findTarget(path);
  NewFile file;
  if (MaybeError error = openNewFile(target, file)) return error;
  if (target.keepAttributes) {
    if (MaybeError error = takeOverAttributes(target, file.file.get())) return error;
  }
  if (MaybeError error = writeDurably(target, file.file.get(), text)) return error;

  // The text is complete: now it gets a name.
  NameGuard linkedAsPath;
  if (file.named.empty()) {
    if (MaybeError error = linkNewFile(target, file, linkedAsPath)) return error;
  }
  // On Linux the descriptor is gone even when close reports EINTR; only real errors count.
  if (file.file.close() != 0 && errno != EINTR) return fileError("close", path, errno);
  if (!file.named.empty() && rename(file.named.c_str(), path.c_str()) != 0) {
    return fileError("open", path, errno);
  }
  file.temporary.keep();
  linkedAsPath.keep();
  syncFolder(target);
  return std::nullopt;
}

PreviousEntry::PreviousEntry(std::string path) : path_(std::move(path)) {
  const Target target = findTarget(path_);
  if (!target.exists) return;
  directory_ = S_ISDIR(target.old.st_mode);
  if (directory_) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryName(target);
    // linkat without AT_SYMLINK_FOLLOW names the entry itself: a link stays a link.
    if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
      kept_ = std::move(name);
      return;
    }
    if (errno != EEXIST) break;
  }
  error_ = fileError("open", path_, errno);
}

PreviousEntry::~PreviousEntry() {
  if (!kept_.empty()) (void)unlink(kept_.c_str());
}

MaybeError PreviousEntry::putBack() {
  if (directory_) return std::nullopt;
  if (kept_.empty()) {
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) return fileError("remove", path_, errno);
    return std::nullopt;
  }
  if (rename(kept_.c_str(), path_.c_str()) != 0) return fileError("open", path_, errno);
  kept_.clear();
  return std::nullopt;
}

}  // namespace unit

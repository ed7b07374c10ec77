#include "unit/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "text/descriptor.h"
#include "text/path.h"

namespace unit {

namespace {

using text::Descriptor;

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
  std::string directory;  ///< the directory, "." for a bare name
  /// The one temporary name of this file, beside it in its folder: ".NAME.tolvane-new". A write
  /// cut off before its rename leaves the new text there; the next write of the file replaces
  /// it, so no such name stays for longer than that.
  std::string temporary;
  bool exists = false;
  /// A regular file is there: the new one takes its owner and mode.
  bool keepAttributes = false;
  struct stat old {};
};

/// What follows the file's name in its temporary name.
constexpr std::string_view temporarySuffix = ".tolvane-new";
/// What follows the file's name in the second name of a PreviousEntry.
constexpr std::string_view keptSuffix = ".tolvane-old";

Target findTarget(const std::string& path) {
  Target target;
  target.path = path;
  target.directory = text::folderOf(path);
  // The folder as written before the name: with its slash, or nothing for a bare name.
  const std::string prefix = path.find('/') == std::string::npos ? "" : target.directory;
  // Short enough that the temporary name fits where the file's name fits (255 bytes).
  const std::string base = path.substr(prefix.size(), 255 - 1 - temporarySuffix.size());
  target.temporary = prefix + "." + base + std::string(temporarySuffix);
  target.exists = lstat(path.c_str(), &target.old) == 0;
  target.keepAttributes = target.exists && S_ISREG(target.old.st_mode);
  return target;
}

/// The new file while it is written: anonymous, or under `named` where the file system has no
/// anonymous files (then `temporary` unlinks that name unless it is kept).
struct NewFile {
  Descriptor file;
  std::string named;
  NameGuard temporary;
};

/// Runs `make` (which gives the temporary name to the new file: 0, or the errno); where the
/// name is taken, by what a write cut off before its rename left there, removes that and
/// tries again.
template <typename Make>
int takeTemporaryName(const Target& target, Make make) {
  int err = make();
  if (err == EEXIST && unlink(target.temporary.c_str()) == 0) err = make();
  return err;
}

/// Opens the new file in the target's folder; 0644 less the umask (applied by the kernel) for a
/// file that did not exist.
MaybeError openNewFile(const Target& target, NewFile& out) {
  out.file = Descriptor(open(target.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (out.file.valid()) return std::nullopt;
  if (errno != EOPNOTSUPP && errno != EISDIR) return fileError("open", target.path, errno);
  const int err = takeTemporaryName(target, [&] {
    out.file = Descriptor(
        open(target.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    return out.file.valid() ? 0 : errno;
  });
  if (err != 0) return fileError("open", target.path, err);
  out.named = target.temporary;
  out.temporary.watch(out.named);
  return std::nullopt;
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
/// `linkedAsPath` until the replacement is complete), else its temporary name.
MaybeError linkNewFile(const Target& target, NewFile& file, NameGuard& linkedAsPath) {
  if (!target.exists) {
    const int err = linkAnonymous(file.file.get(), target.path);
    if (err == 0) {
      linkedAsPath.watch(target.path);
      return std::nullopt;
    }
    if (err != EEXIST) return fileError("open", target.path, err);
  }
  const int err =
      takeTemporaryName(target, [&] { return linkAnonymous(file.file.get(), target.temporary); });
  if (err != 0) return fileError("open", target.path, err);
  file.named = target.temporary;
  file.temporary.watch(file.named);
  return std::nullopt;
}

/// Makes the new name durable; the file is in place whatever this reports.
void syncFolder(const Target& target) {
  Descriptor folder(open(target.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)fsync(folder.get());
}

}  // namespace

MaybeError replaceFile(const std::string& path, std::string_view text, const ReplaceHooks& hooks) {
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
  if (hooks.beforeRename && !file.named.empty()) hooks.beforeRename();
  if (!file.named.empty() && rename(file.named.c_str(), path.c_str()) != 0) {
    return fileError("open", path, errno);
  }
  file.temporary.keep();
  linkedAsPath.keep();
  // What a write cut off before its rename left under the temporary name goes with this one
  // (here it was not needed: nothing was at `path`).
  if (file.named.empty()) (void)unlink(target.temporary.c_str());
  syncFolder(target);
  return std::nullopt;
}

PreviousEntry::PreviousEntry(std::string path) : path_(std::move(path)) {
  const Target target = findTarget(path_);
  if (!target.exists) return;
  directory_ = S_ISDIR(target.old.st_mode);
  if (directory_) return;
  // The kept entry's one name, beside the new file's: ".NAME.tolvane-old". One left there by a
  // creation cut off is the tool's own, and goes.
  std::string name = target.temporary.substr(0, target.temporary.size() - temporarySuffix.size()) +
                     std::string(keptSuffix);
  (void)unlink(name.c_str());
  // linkat without AT_SYMLINK_FOLLOW names the entry itself: a link stays a link.
  if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), 0) != 0) {
    error_ = fileError("open", path_, errno);
    return;
  }
  kept_ = std::move(name);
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

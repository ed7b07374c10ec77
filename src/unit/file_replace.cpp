#include "unit/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

/// The longest name a folder entry may have.
constexpr std::size_t nameMax = 255;

/// FNV-1a, 64 bits: a short, stable digest of a name (the same in every session).
std::uint64_t nameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

Target findTarget(const std::string& path) {
  Target target;
  target.path = path;
  target.directory = text::folderOf(path);
  target.temporary = hiddenNameBeside(path, temporarySuffix);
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
/// `linkedAsPath` until the replacement is complete), else its temporary name. With
/// `onlyLinkIn`, a name that appeared meanwhile is another writer's: `appeared` is set.
MaybeError linkNewFile(const Target& target, NewFile& file, NameGuard& linkedAsPath,
                       bool onlyLinkIn, bool& appeared) {
  if (!target.exists) {
    const int err = linkAnonymous(file.file.get(), target.path);
    if (err == 0) {
      linkedAsPath.watch(target.path);
      return std::nullopt;
    }
    if (err == EEXIST && onlyLinkIn) {
      appeared = true;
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

/// Renames the complete new file `named` to `path`: 0, or the errno. Where no entry is
/// expected, never over one made meanwhile (RENAME_NOREPLACE: EEXIST then); a file system
/// without it gets the plain rename, after the check just before.
int renameOver(const std::string& named, const std::string& path,
               const std::optional<EntryStamp>* expected) {
  if (expected != nullptr && !expected->has_value()) {
    if (renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
  }
  return rename(named.c_str(), path.c_str()) == 0 ? 0 : errno;
}

/// The replacement, with `expected` the entry it may replace (nullptr: whatever is there).
Replacement replace(const std::string& path, std::string_view text,
                    const std::optional<EntryStamp>* expected, const ReplaceHooks& hooks) {
  const Target target = findTarget(path);
  if (expected != nullptr && target.exists != expected->has_value()) {
    return {std::nullopt, target.exists ? ListedState::Appeared : ListedState::Changed};
  }
  NewFile file;
  if (MaybeError error = openNewFile(target, file)) return {std::move(error)};
  if (target.keepAttributes) {
    if (MaybeError error = takeOverAttributes(target, file.file.get())) return {std::move(error)};
  }
  if (MaybeError error = writeDurably(target, file.file.get(), text)) return {std::move(error)};

  // The text is complete: now it gets a name.
  if (hooks.beforeLink) hooks.beforeLink();
  NameGuard linkedAsPath;
  if (file.named.empty()) {
    bool appeared = false;
    if (MaybeError error = linkNewFile(target, file, linkedAsPath, expected != nullptr, appeared)) {
      return {std::move(error)};
    }
    if (appeared) return {std::nullopt, ListedState::Appeared};
  }
  // On Linux the descriptor is gone even when close reports EINTR; only real errors count.
  if (file.file.close() != 0 && errno != EINTR) return {fileError("close", path, errno)};
  if (hooks.beforeRename && !file.named.empty()) hooks.beforeRename();
  if (!file.named.empty()) {
    // As close to the rename as it can be: what is there is still what was expected.
    if (expected != nullptr && stampEntry(path) != *expected) {
      return {std::nullopt, expected->has_value() ? ListedState::Changed : ListedState::Appeared};
    }
    const int err = renameOver(file.named, path, expected);
    if (err == EEXIST && expected != nullptr && !expected->has_value()) {
      return {std::nullopt, ListedState::Appeared};
    }
    if (err != 0) return {fileError("open", path, err)};
  }
  file.temporary.keep();
  linkedAsPath.keep();
  // What a write cut off before its rename left under the temporary name goes with this one
  // (here it was not needed: nothing was at `path`).
  if (file.named.empty()) (void)unlink(target.temporary.c_str());
  syncFolder(target);
  return {};
}

}  // namespace

std::string hiddenNameBeside(const std::string& path, std::string_view suffix) {
  const std::size_t slash = path.rfind('/');
  const std::string prefix = path.substr(0, slash + 1);
  const std::string name = path.substr(slash + 1);
  if (1 + name.size() + suffix.size() <= nameMax) {
    return prefix + "." + name + std::string(suffix);
  }
  char digest[17];
  (void)std::snprintf(digest, sizeof digest, "%016llx",
                      static_cast<unsigned long long>(nameHash(name)));
  const std::size_t kept = nameMax - 1 - 1 - 16 - suffix.size();
  return prefix + "." + name.substr(0, kept) + "." + digest + std::string(suffix);
}

MaybeError replaceFile(const std::string& path, std::string_view text, const ReplaceHooks& hooks) {
  return replace(path, text, nullptr, hooks).error;
}

Replacement replaceEntry(const std::string& path, std::string_view text,
                         const std::optional<EntryStamp>& expected, const ReplaceHooks& hooks) {
  return replace(path, text, &expected, hooks);
}

PreviousEntry::PreviousEntry(std::string path) : path_(std::move(path)) {
  const Target target = findTarget(path_);
  if (!target.exists) return;
  directory_ = S_ISDIR(target.old.st_mode);
  before_ = stampEntry(path_);
  if (directory_ || !before_) return;
  std::string name = hiddenNameBeside(path_, keptSuffix);
  // linkat without AT_SYMLINK_FOLLOW names the entry itself: a link stays a link. A kept name
  // already there is not replaced: it may hold the only copy of an entry a cut replaced.
  if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), 0) != 0) {
    error_ = fileError("open", path_, errno);
    return;
  }
  keptName_ = std::move(name);
  kept_ = stampEntry(path_);
}

MaybeError PreviousEntry::putBack() {
  if (directory_) return std::nullopt;
  if (keptName_.empty()) {
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) return fileError("remove", path_, errno);
    return std::nullopt;
  }
  if (rename(keptName_.c_str(), path_.c_str()) != 0) return fileError("open", path_, errno);
  keptName_.clear();
  return std::nullopt;
}

void PreviousEntry::discard() {
  if (!keptName_.empty()) (void)unlink(keptName_.c_str());
  keptName_.clear();
}

LeftEntry takeOverLeftEntry(const std::string& path) {
  LeftEntry left;
  // A new file's text under its temporary name never took the entry's place.
  // (Only a name that is there: on a read-only folder, unlink of none fails too.)
  const std::string temporary = hiddenNameBeside(path, temporarySuffix);
  struct stat temporaryEntry {};
  if (lstat(temporary.c_str(), &temporaryEntry) == 0 && unlink(temporary.c_str()) != 0) {
    left.error = fileError("remove", temporary, errno);
  }
  const std::string kept = hiddenNameBeside(path, keptSuffix);
  struct stat keptEntry {};
  if (lstat(kept.c_str(), &keptEntry) != 0) return left;
  struct stat entry {};
  // The cut came before the new file took the entry's place: the second name is the entry's.
  // (rename would do nothing at all with two names of one file.)
  if (lstat(path.c_str(), &entry) == 0 && entry.st_dev == keptEntry.st_dev &&
      entry.st_ino == keptEntry.st_ino) {
    if (unlink(kept.c_str()) != 0) left.error = fileError("remove", kept, errno);
    return left;
  }
  if (rename(kept.c_str(), path.c_str()) != 0) {
    left.error = fileError("open", path, errno);
    return left;
  }
  left.putBack = true;
  left.restored = stampEntry(path);
  syncFolder(findTarget(path));
  return left;
}

}  // namespace unit

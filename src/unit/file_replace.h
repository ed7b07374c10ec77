#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "unit/error.h"
#include "unit/listed_entries.h"

namespace unit {

/// What a test may run between the steps of a replacement.
struct ReplaceHooks {
  /// Once the new text is complete under the temporary name, before it is renamed over the
  /// old file.
  std::function<void()> beforeRename;
  /// Once the new text is complete, before it gets a name.
  std::function<void()> beforeLink;
};

/// The hidden names of the tool's own beside the entry at `path` (".NAME" and `suffix`), which
/// systemd and the list pass over: one per unit name, and safe for every name a unit can have.
/// A name too long for the file's name and the suffix to fit 255 bytes is cut short and a hash
/// of the whole name takes the end of its place, so that two long names that begin alike do
/// not share one.
std::string hiddenNameBeside(const std::string& path, std::string_view suffix);
/// The suffixes of the temporary name of a new file and of the kept name of a previous entry.
inline constexpr std::string_view temporarySuffix = ".tolvane-new";
inline constexpr std::string_view keptSuffix = ".tolvane-old";

/// What replaceEntry did.
struct Replacement {
  /// The write failed; nothing changed.
  MaybeError error{};
  /// Another writer's entry is at the path (Appeared: one where none was expected; Changed:
  /// not the one expected, or none where one was): it was left alone, and nothing changed.
  std::optional<ListedState> otherWriter{};
  bool done() const { return !error && !otherWriter; }
};

/// Replaces `path` with a file holding `text`, so that a reader (systemd on daemon-reload)
/// sees either the old file or the whole new one, never a half-written one, and a kill at
/// any moment leaves no half-written file behind: the text goes into an anonymous file
/// (O_TMPFILE) in the same folder, is flushed to disk, and only then gets a name: `path` itself
/// when nothing is there, else the file's one temporary name (".NAME.tolvane-new" beside it),
/// which is at once renamed over `path`. Where the file system has no anonymous files, a file
/// under the temporary name takes its place. A kill between that name and the rename leaves the
/// complete new text under the temporary name (hidden from systemd and from the list); the next
/// write of the file takes that name over, so it does not stay. A symbolic link
/// at `path` is replaced, never written through: a masked unit links to /dev/null, and a unit
/// linked in from a vendor directory must stay as it is there.
///
/// Errors name `path`, never the temporary file, and are mapped onto what writing the file
/// in place would have reported: creating the file or giving it the old file's owner and mode
/// is "open"; a write or the fsync that completes the writing is "write"; closing is "close";
/// naming it (`path` is a directory, a mount point) is "open", because that is where opening
/// `path` for writing would have failed. No temporary name is left after any failure.
MaybeError replaceFile(const std::string& path, std::string_view text,
                       const ReplaceHooks& hooks = {});

/// replaceFile, but only over the entry `expected` (as stampEntry gave it; nothing: no entry),
/// checked where the new file takes its name: where none was expected, the new file is only
/// linked in, and a name another writer made meanwhile refuses (it is never renamed over); an
/// expected entry is stamped again just before the rename, and one changed or gone refuses.
/// Either way the new text goes, and what is there stays as it is.
Replacement replaceEntry(const std::string& path, std::string_view text,
                         const std::optional<EntryStamp>& expected, const ReplaceHooks& hooks = {});

/// The entry at a path as it was before replaceFile, kept so that it can be put back whole (the
/// same file, or the same link, with its owner, mode and times): a second name for it, hidden
/// beside it (hiddenNameBeside(path, keptSuffix)). The second name stays until the entry is put
/// back or the new one stands (discard), whatever ends the process meanwhile: a cut leaves the
/// previous entry there for the next session (takeOverLeftEntry).
class PreviousEntry {
 public:
  /// Keeps the entry at `path`; when there is none, putting it back removes what is there then.
  /// A directory is not kept (replaceFile cannot replace it) and not removed. A kept name that
  /// is there already is an error: it is a cut's, to be taken over first.
  explicit PreviousEntry(std::string path);
  PreviousEntry(const PreviousEntry&) = delete;
  PreviousEntry& operator=(const PreviousEntry&) = delete;

  /// Absent when the entry is kept (or there was none); else why it could not be.
  const MaybeError& error() const { return error_; }
  /// The entry as it was before it was kept; nothing when there was none.
  const std::optional<EntryStamp>& before() const { return before_; }
  /// The entry as it is once kept (the second name changes its ctime): what replaceEntry must
  /// still find there.
  const std::optional<EntryStamp>& kept() const { return kept_; }
  /// Puts the kept entry back under its name, over whatever is there now; or removes what is
  /// there when there was no entry.
  MaybeError putBack();
  /// The new entry stands (or none was written): the second name goes.
  void discard();

 private:
  std::string path_;
  std::string keptName_;  ///< the second name; empty when there was no entry
  std::optional<EntryStamp> before_;
  std::optional<EntryStamp> kept_;
  /// A directory is there: replaceFile cannot replace it, and it is left as it is.
  bool directory_ = false;
  MaybeError error_;
};

/// What a cut replacement of the entry at a path had left, and what became of it.
struct LeftEntry {
  /// A previous entry kept by a replacement that was cut before its outcome was decided went
  /// back under its name (over the new file); the caller has systemd reload.
  bool putBack = false;
  /// The entry as it is after that (the rename changes its ctime).
  std::optional<EntryStamp> restored{};
  /// Why a name could not be put back or removed; the rest is as it was.
  MaybeError error{};
};

/// Takes over what a cut replacement of `path` left beside it: the kept previous entry goes
/// back under its name (or, when it is that very entry still, its second name goes), and a new
/// file's temporary name goes. Only while no other session acts on the folder (lockFolder).
LeftEntry takeOverLeftEntry(const std::string& path);

}  // namespace unit

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "unit/error.h"

namespace unit {

/// What a test may run between the steps of a replacement.
struct ReplaceHooks {
  /// Once the new text is complete under the temporary name, before it is renamed over the
  /// old file.
  std::function<void()> beforeRename;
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

/// The entry at a path as it was before replaceFile, kept so that it can be put back whole (the
/// same file, or the same link, with its owner, mode and times): a second name for it, hidden
/// beside it (".NAME.tolvane-old", a name systemd and the list pass over). The name goes when
/// the object does, unless the entry was put back under its own name.
class PreviousEntry {
 public:
  /// Keeps the entry at `path`; when there is none, putting it back removes what is there then.
  /// A directory is not kept (replaceFile cannot replace it) and not removed.
  explicit PreviousEntry(std::string path);
  ~PreviousEntry();
  PreviousEntry(const PreviousEntry&) = delete;
  PreviousEntry& operator=(const PreviousEntry&) = delete;

  /// Absent when the entry is kept (or there was none); else why it could not be.
  const MaybeError& error() const { return error_; }
  /// Puts the kept entry back under its name, over whatever is there now; or removes what is
  /// there when there was no entry.
  MaybeError putBack();

 private:
  std::string path_;
  std::string kept_;  ///< the second name; empty when there was no entry
  /// A directory is there: replaceFile cannot replace it, and it is left as it is.
  bool directory_ = false;
  MaybeError error_;
};

}  // namespace unit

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

}  // namespace unit

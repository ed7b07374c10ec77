#pragma once

#include <string>
#include <string_view>

#include "unit/error.h"

namespace unit {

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
MaybeError replaceFile(const std::string& path, std::string_view text);

}  // namespace unit

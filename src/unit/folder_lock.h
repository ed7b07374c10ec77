#pragma once
// One session of the tool at a time changes a unit folder.

#include <string_view>

#include "text/descriptor.h"
#include "unit/error.h"

namespace unit {

/// A hold on a unit folder for one creation or deletion: while it is held, no other session of
/// the tool acts on the folder, so the hidden names a replacement keeps beside an entry are
/// this session's, or were left by a cut (the session that made them holds nothing any more).
///
/// It is flock(2) on the folder itself, exclusive and not waiting: the kernel lets it go with
/// the last descriptor of the open folder, however the process ends (SIGKILL included), so a
/// cut never leaves the folder held, and no lock file is left in the unit folder for systemd or
/// the administrator to find. (A POSIX record lock, fcntl F_SETLK, would be let go when any
/// descriptor of the folder that the process opens and closes meanwhile is closed; a lock file
/// elsewhere would have to be named per folder.)
class FolderLock {
 public:
  /// Holds `directory`. `busy()`: another session holds it; nothing is held then. A folder that
  /// cannot be opened is not held, and not busy: what acts on it will say why it fails.
  explicit FolderLock(std::string_view directory);
  bool busy() const { return busy_; }

 private:
  text::Descriptor folder_;
  bool busy_ = false;
};

}  // namespace unit

#pragma once
// What the list showed of the unit folder when it was read, so that a creation overwrites only
// a file the user saw, as it was then.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/listing.h"

namespace unit {

/// A time as the kernel stamps a file's changes (its ctime).
struct FileTime {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

/// Now, by the clock the kernel stamps file changes with (the coarse real-time clock): a file
/// changed after this call has a ctime no earlier than it.
FileTime fileClockNow();

/// An entry of the unit folder as lstat saw it (a link itself, never its target).
struct EntryStamp {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  FileTime changed;  ///< ctime: content, mode, owner, a rename onto the name
  bool operator==(const EntryStamp&) const = default;
};

/// The stamp of the entry at `path`; nothing when there is none (or it cannot be examined).
std::optional<EntryStamp> stampEntry(const std::string& path);

/// The entries a list showed and when it was read; and the entries the tool wrote itself since,
/// which are the user's own whether or not a list showed them.
struct ListedEntries {
  /// fileClockNow() before the folder was read: an entry changed since has a ctime no earlier.
  FileTime readAt;
  /// The names the list showed, sorted by byte order as the list sorts them.
  UnitNames names;
  /// The tool's own writes, with their stamps.
  std::map<std::string, EntryStamp, std::less<>> written;
};

/// How the entry for a new unit stands against what the list showed.
enum class ListedState {
  /// No entry there now: nothing is overwritten.
  Absent,
  /// The list showed it (or the tool wrote it), and it has not changed since.
  Unchanged,
  /// An entry the list did not show (created after the list was read).
  Appeared,
  /// The list showed it, but it has changed since (written to, replaced, its mode changed). An
  /// entry changed in the moment just before the list was read counts too: the clock that
  /// stamps files is coarse, and such an entry can be told from one changed after only so far.
  Changed,
};

/// Compares the entry `name` in `directory` with what `listed` showed.
ListedState listedState(const ListedEntries& listed, std::string_view directory,
                        std::string_view name);

}  // namespace unit

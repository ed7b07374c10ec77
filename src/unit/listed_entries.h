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

namespace unit {

/// An entry of the unit folder as lstat saw it (a link itself, never its target).
struct EntryStamp {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  std::int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  bool operator==(const EntryStamp&) const = default;
};

/// The stamp of the entry at `path`; nothing when there is none (or it cannot be examined).
std::optional<EntryStamp> stampEntry(const std::string& path);

/// The entries a list showed, each with its stamp when the list was read.
struct ListedEntries {
  std::map<std::string, EntryStamp, std::less<>> entries;
  bool operator==(const ListedEntries&) const = default;
};

/// Stamps each of `names` in `directory`; an entry gone meanwhile is left out.
ListedEntries stampListedEntries(std::string_view directory, const std::vector<std::string>& names);

/// How the entry for a new unit stands against what the list showed.
enum class ListedState {
  /// No entry there now: nothing is overwritten.
  Absent,
  /// The list showed it, and it is the same entry, unchanged.
  Unchanged,
  /// An entry the list did not show (created after the list was read).
  Appeared,
  /// The list showed it, but it has changed (replaced, written to, its mode changed).
  Changed,
};

/// Compares the entry `name` in `directory` with what `listed` showed.
ListedState listedState(const ListedEntries& listed, std::string_view directory,
                        std::string_view name);

}  // namespace unit

/*
 * Judges whether an entry of the unit folder is still what the list showed, by taking a fresh
 * lstat stamp and checking it first against the tool's own writes, then against the sorted names
 * and the time of reading.
 */
#include "unit/listed_entries.h"

#include <sys/stat.h>
#include <time.h>

#include "unit/paths.h"

namespace unit {

namespace {

/// Whether `name` is among `names`, sorted by byte order.
bool isListed(const UnitNames& names, std::string_view name) {
  std::size_t low = 0;
  std::size_t high = names.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::string_view candidate = names[middle];
    if (candidate == name) return true;
    if (candidate < name) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

}  // namespace

FileTime fileClockNow() {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return FileTime{now.tv_sec, now.tv_nsec};
}

std::optional<EntryStamp> stampEntry(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return EntryStamp{info.st_dev, info.st_ino, info.st_mode, info.st_size,
                    FileTime{info.st_ctim.tv_sec, info.st_ctim.tv_nsec}};
}

ListedState listedState(const ListedEntries& listed, std::string_view directory,
                        std::string_view name) {
  const std::optional<EntryStamp> now = stampEntry(unitFilePath(directory, name));
  if (!now) return ListedState::Absent;
  // The tool's own writes are looked up first, since their names may be missing from the list.
  if (const auto own = listed.written.find(name); own != listed.written.end()) {
    return own->second == *now ? ListedState::Unchanged : ListedState::Changed;
  }
  if (!isListed(listed.names, name)) return ListedState::Appeared;
  // Strictly earlier: a change in the same tick as readAt cannot be placed before or after it, so
  // equal times count as changed.
  return now->changed < listed.readAt ? ListedState::Unchanged : ListedState::Changed;
}

}  // namespace unit

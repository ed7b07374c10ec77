#include "unit/listed_entries.h"

#include <sys/stat.h>

#include "unit/paths.h"

namespace unit {

std::optional<EntryStamp> stampEntry(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return EntryStamp{info.st_dev,  info.st_ino,         info.st_mode,
                    info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

ListedEntries stampListedEntries(std::string_view directory,
                                 const std::vector<std::string>& names) {
  ListedEntries listed;
  for (const std::string& name : names) {
    if (std::optional<EntryStamp> stamp = stampEntry(unitFilePath(directory, name))) {
      listed.entries.emplace(name, *stamp);
    }
  }
  return listed;
}

ListedState listedState(const ListedEntries& listed, std::string_view directory,
                        std::string_view name) {
  const std::optional<EntryStamp> now = stampEntry(unitFilePath(directory, name));
  if (!now) return ListedState::Absent;
  const auto shown = listed.entries.find(name);
  if (shown == listed.entries.end()) return ListedState::Appeared;
  return shown->second == *now ? ListedState::Unchanged : ListedState::Changed;
}

}  // namespace unit

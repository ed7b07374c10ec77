#include "unit/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace unit {

namespace {

constexpr std::string_view serviceSuffix = ".service";

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

ServiceList failure(Error error) { return ServiceList{{}, std::move(error)}; }

}  // namespace

ServiceList listServiceUnits(std::string_view directory) {
  const std::string dirPath(directory);
  // opendir opens with O_CLOEXEC, so a program started meanwhile on another thread does not
  // inherit the descriptor.
  std::unique_ptr<DIR, DirCloser> dir(opendir(dirPath.c_str()));
  if (!dir) return failure(fileError("open", directory, errno));

  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return failure(fileError("readdirent", directory, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(DirectoryEntry{std::string(name), entry->d_type});
  }
  return selectServiceUnits(directory, std::move(entries));
}

ServiceList selectServiceUnits(std::string_view directory, std::vector<DirectoryEntry> entries) {
  // std::string compares through char_traits<char>::compare, which is memcmp: unsigned bytes,
  // and a name that is the beginning of another sorts first.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });

  ServiceList result;
  for (const DirectoryEntry& entry : entries) {
    if (!entry.name.ends_with(serviceSuffix)) continue;
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      // Some file systems give no type. Look at the entry itself, never where a link leads:
      // a link is listed even when it points to a directory or nowhere (a masked unit links
      // to /dev/null, a unit linked in from elsewhere may be missing).
      const std::string entryPath = unitFilePath(directory, entry.name);
      struct stat info {};
      if (lstat(entryPath.c_str(), &info) != 0) {
        return failure(fileError("lstat", entryPath, errno));
      }
      if (S_ISDIR(info.st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR) continue;
    result.names.push_back(entry.name);
  }
  return result;
}

}  // namespace unit

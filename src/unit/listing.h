#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "unit/error.h"
#include "unit/paths.h"

namespace unit {

struct ServiceList {
  std::vector<std::string> names;  ///< empty whenever error is set
  MaybeError error;
};

/// The service unit files of `directory`: every entry but directories (a symbolic link is
/// kept whatever it points to), whose name ends in ".service", sorted by byte order.
ServiceList listServiceUnits(std::string_view directory = unitDirectory);

/// One entry as a directory reports it: `type` is a DT_* value of <dirent.h>, DT_UNKNOWN
/// when the file system gives none.
struct DirectoryEntry {
  std::string name;
  unsigned char type = 0;
};

/// The listing rule applied to entries read from `directory` (without "." and ".."): sorts
/// them, drops directories and names not ending in ".service". An entry of unknown type is
/// examined with lstat (never following a link); a failure there is "lstat PATH: reason".
ServiceList selectServiceUnits(std::string_view directory, std::vector<DirectoryEntry> entries);

}  // namespace unit

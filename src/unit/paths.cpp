/*
 * Joins a directory and a name with a slash, then cleans the result, so doubled slashes collapse.
 */
#include "unit/paths.h"

#include <string>

#include "text/path.h"

namespace unit {

std::string unitFilePath(std::string_view directory, std::string_view name) {
  std::string joined;
  joined.reserve(directory.size() + 1 + name.size());
  joined.append(directory).append("/").append(name);
  return text::cleanPath(joined);
}

}  // namespace unit

#include "unit/paths.h"

#include <string>

#include "text/path.h"

namespace unit {

std::string unitFilePath(std::string_view directory, std::string_view name) {
  return text::cleanPath(text::joinPath(directory, name));
}

}  // namespace unit

#include "ui/working_directory.h"

#include "unit/paths.h"

namespace ui {

std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory) {
  const auto slash = command.rfind('/');
  // Keeping the slash itself makes "/run" give "/", and cleanPath("") gives ".".
  const std::string directory = unit::cleanPath(
      slash == std::string_view::npos ? std::string_view{} : command.substr(0, slash + 1));
  if (directory.starts_with('/')) return directory;
  if (!currentDirectory) return directory;
  return unit::cleanPath(*currentDirectory + "/" + directory);
}

}  // namespace ui

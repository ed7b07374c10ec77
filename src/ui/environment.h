#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ui {

/// What the interface reads of its process.
struct Environment {
  /// The value of SUDO_USER; empty when unset.
  std::function<std::string()> sudoUser;
  /// The current working directory, or nothing when it cannot be determined (it was removed).
  std::function<std::optional<std::string>()> currentDirectory;

  /// The real environment and working directory of this process.
  static Environment ofProcess();
};

}  // namespace ui

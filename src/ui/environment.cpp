/*
 * Supplies the process's SUDO_USER and working directory through functions that read them anew at
 * each call, not when ofProcess runs.
 */
#include "ui/environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace ui {
namespace {

std::optional<std::string> processWorkingDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // Drops the NUL padding after the path, which would otherwise count as part of the string.
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the path and its terminator did not fit: 300 bytes fail at 256, then fit at
    // 512.
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Environment Environment::ofProcess() {
  return Environment{
      [] {
        const char* value = std::getenv("SUDO_USER");
        return std::string(value != nullptr ? value : "");
      },
      processWorkingDirectory,
  };
}

}  // namespace ui

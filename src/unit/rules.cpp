#include "unit/rules.h"

#include "unit/paths.h"

namespace unit {
namespace {

constexpr std::string_view serviceSuffix = ".service";
/// systemd's limit on a unit name, in bytes.
constexpr std::size_t maxUnitNameLength = 255;

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '_' || c == '.' || c == '\\';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool isValidServiceName(std::string_view name) {
  if (name.size() > maxUnitNameLength || !name.ends_with(serviceSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - serviceSuffix.size());
  const std::size_t at = stem.find('@');
  const std::string_view prefix = stem.substr(0, at);
  const std::string_view instance =
      at == std::string_view::npos ? std::string_view{} : stem.substr(at + 1);
  if (prefix.empty()) return false;
  for (char c : prefix) {
    if (!isNameCharacter(c)) return false;
  }
  // systemd splits at the first "@"; the instance may hold further ones.
  for (char c : instance) {
    if (!isNameCharacter(c) && c != '@') return false;
  }
  return true;
}

bool isStartableServiceName(std::string_view name) {
  // A template: the first "@" ends the name before its suffix (an empty instance).
  return isValidServiceName(name) && name.find('@') + 1 + serviceSuffix.size() != name.size();
}

std::string commandProgram(std::string_view command) {
  std::size_t i = 0;
  while (i < command.size() && isBlank(command[i])) ++i;
  while (i < command.size() &&
         std::string_view("-@:+!").find(command[i]) != std::string_view::npos) {
    ++i;
  }
  std::string word;
  char quote = 0;
  for (; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\\' && i + 1 < command.size()) {
      word.push_back(command[++i]);
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (isBlank(c)) {
      break;
    } else {
      word.push_back(c);
    }
  }
  return word;
}

std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory) {
  const std::string program = commandProgram(command);
  const auto slash = program.rfind('/');
  // Keeping the slash itself makes "/run" give "/", and cleanPath("") gives ".".
  const std::string directory =
      cleanPath(slash == std::string::npos ? std::string_view{}
                                           : std::string_view(program).substr(0, slash + 1));
  if (directory.starts_with('/')) return directory;
  if (!currentDirectory) return directory;
  return cleanPath(*currentDirectory + "/" + directory);
}

}  // namespace unit

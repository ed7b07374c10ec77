#include "unit/assembled_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "text/descriptor.h"
#include "unit/rules.h"

namespace unit {

namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// Whether `text` at `at` begins a specifier that systemd replaces ("%" and a letter or digit).
bool isSpecifierAt(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at] == '%' && isAsciiAlnum(text[at + 1]);
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text.push_back(' ');
    text += word;
  }
  return text;
}

/// systemd's names of the prefixes of a command line, as ExecStartEx= shows them.
std::vector<std::string> prefixFlags(std::string_view prefixes) {
  std::vector<std::string> flags;
  for (const char prefix : prefixes) {
    switch (prefix) {
      case '-':
        flags.emplace_back("ignore-failure");
        break;
      case ':':
        flags.emplace_back("no-env-expand");
        break;
      case '+':
        flags.emplace_back("privileged");
        break;
      case '!':
        flags.emplace_back("no-setuid");
        break;
      default:  // "@" changes argv[0], which the comparison of the arguments sees
        break;
    }
  }
  std::sort(flags.begin(), flags.end());
  return flags;
}

bool sameCommand(std::string_view command, const ShownCommand& shown) {
  // systemd shows the arguments before it substitutes variables: as written, "$$" and all.
  const CommandReading reading = readCommandLine(execStartValue(command));
  if (reading.problem) return false;
  const CommandLine& line = reading.line;
  // A bare program name is looked up when the unit starts; a later systemd may show the path
  // it found.
  const bool pathMatches =
      matchesWithSpecifiers(line.program, shown.path) ||
      (line.program.find('/') == std::string::npos && shown.path.ends_with("/" + line.program));
  std::vector<std::string> flags = shown.flags;
  std::sort(flags.begin(), flags.end());
  return pathMatches && matchesWithSpecifiers(joined(line.argv), shown.argv) &&
         flags == prefixFlags(line.prefixes);
}

/// Whether `text` holds a line that sets `key`: "KEY=", blanks allowed before the key and
/// around "=".
bool hasKeyLine(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with('=')) return true;
  }
  return false;
}

}  // namespace

bool matchesWithSpecifiers(std::string_view written, std::string_view resolved) {
  // Glob matching with the specifiers as wildcards: after a mismatch, the last wildcard takes
  // one byte more.
  constexpr std::size_t none = std::string_view::npos;
  std::size_t w = 0;
  std::size_t r = 0;
  std::size_t afterWildcard = none;
  std::size_t wildcardTook = 0;
  while (r < resolved.size()) {
    if (isSpecifierAt(written, w)) {
      w += 2;
      afterWildcard = w;
      wildcardTook = r;
      continue;
    }
    if (w < written.size()) {
      const bool percent = written.substr(w).starts_with("%%");
      const char expected = percent ? '%' : written[w];
      if (expected == resolved[r]) {
        w += percent ? 2 : 1;
        ++r;
        continue;
      }
    }
    if (afterWildcard == none) return false;
    w = afterWildcard;
    r = ++wildcardTook;
  }
  while (isSpecifierAt(written, w)) w += 2;
  return w == written.size();
}

std::string_view settingKey(AssembledSetting setting) {
  switch (setting) {
    case AssembledSetting::Loaded:
      return "";
    case AssembledSetting::ExecStart:
      return "ExecStart";
    case AssembledSetting::User:
      return "User";
    case AssembledSetting::WorkingDirectory:
      return "WorkingDirectory";
    case AssembledSetting::Description:
      return "Description";
    case AssembledSetting::Type:
      return "Type";
    case AssembledSetting::Restart:
      return "Restart";
  }
  return "";
}

std::optional<AssembledSetting> assembledDifference(const ServiceConfig& conf,
                                                    const Properties& shown) {
  if (property(shown, "LoadState") != "loaded") return AssembledSetting::Loaded;

  const auto [first, last] = shown.equal_range("ExecStartEx");
  if (std::distance(first, last) != 1) return AssembledSetting::ExecStart;
  const std::optional<ShownCommand> command = parseShownCommand(first->second);
  if (!command || !sameCommand(conf.Command, *command)) return AssembledSetting::ExecStart;

  if (property(shown, "User") != unitFileValue(conf.User)) return AssembledSetting::User;
  if (!matchesWithSpecifiers(conf.WorkingDirectory, property(shown, "WorkingDirectory"))) {
    return AssembledSetting::WorkingDirectory;
  }
  // An empty description shows as the unit's name.
  const std::string_view description = unitFileValue(conf.Description);
  const std::string shownDescription = property(shown, "Description");
  if (description.empty() ? shownDescription != conf.Name && !shownDescription.empty()
                          : !matchesWithSpecifiers(description, shownDescription)) {
    return AssembledSetting::Description;
  }
  if (property(shown, "Type") != "simple") return AssembledSetting::Type;
  if (property(shown, "Restart") != "on-failure") return AssembledSetting::Restart;
  return std::nullopt;
}

std::string dropInSetting(
    const std::vector<std::string>& dropIns, std::string_view key,
    const std::function<std::optional<std::string>(const std::string&)>& readFile) {
  if (dropIns.empty()) return {};
  if (!key.empty()) {
    for (auto dropIn = dropIns.rbegin(); dropIn != dropIns.rend(); ++dropIn) {
      const std::optional<std::string> text = readFile(*dropIn);
      if (text && hasKeyLine(*text, key)) return *dropIn;
    }
  }
  return dropIns.back();
}

std::optional<std::string> readSmallFile(const std::string& path) {
  // Not blocking on a FIFO or a device put in a drop-in's place: only a regular file is read.
  const text::Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!file.valid() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  constexpr std::size_t limit = std::size_t{1} << 20;
  // One byte more than the limit tells a larger file, which is not read at all.
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(file.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace unit

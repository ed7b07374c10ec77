/*
 * Builds systemctl argument lists, hands them to a CommandRunner and turns the printed text into
 * properties, names and commands. Questions about units run through the runner's query and then
 * parseProperties for one unit or parseShownUnits for several; what could be parsed is returned
 * together with the runner's error. The two probes use a time limit instead. The parsers report no
 * errors: text they cannot read is skipped or gives an empty result, so callers must look at the
 * error to tell an empty answer from a failed query.
 */
#include "unit/systemctl.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/escape.h"
#include "text/split.h"

namespace unit {

std::vector<std::string> systemctlUnitArgs(std::string_view verb, std::string_view unit,
                                           std::vector<std::string> options) {
  std::vector<std::string> args{std::string(verb)};
  // The options have to stand before "--", because systemctl takes what follows it as names.
  // "status" on "-Hhost.service" with {"-n", "0"} becomes: status -n 0 -- -Hhost.service.
  if (unit.starts_with('-')) {
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("--");
    args.emplace_back(unit);
  } else {
    args.emplace_back(unit);
    args.insert(args.end(), options.begin(), options.end());
  }
  return args;
}

std::vector<std::string> listSocketUnitsArgs() {
  // The output is read by word position and whole names are compared, so "--full" matters: a
  // shortened name would match nothing. "--all" brings in the loaded units that are inactive.
  return {"list-units", "--all", "--full", "--plain", "--no-legend", "--no-pager", "--type=socket"};
}

std::vector<std::string> listServiceUnitsArgs() {
  return {"list-units",  "--all",      "--full",        "--plain",
          "--no-legend", "--no-pager", "--type=service"};
}

Properties parseProperties(std::string_view text) {
  Properties properties;
  for (const std::string_view line : text::splitLines(text)) {
    // The first "=" parts key from value, so a value may hold more of them: "Environment=A=1"
    // gives the key "Environment" and the value "A=1".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    properties.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return properties;
}

std::string property(const Properties& properties, std::string_view key) {
  const auto found = properties.find(key);
  // A key that is missing and a key printed with no value both give "", so callers cannot tell
  // them apart.
  return found == properties.end() ? std::string() : found->second;
}

ShownUnit showUnit(process::CommandRunner& runner, std::string_view unit, std::string_view names) {
  process::QueryOutput shown = runner.query(
      "systemctl", systemctlUnitArgs("show", unit, {"--property=" + std::string(names)}));
  return ShownUnit{parseProperties(shown.text), std::move(shown.error)};
}

MaybeError UnitCalls::run(std::string_view verb) const {
  return runner_.run("systemctl", systemctlUnitArgs(verb, unit_));
}

MaybeError UnitCalls::run(std::string_view verb, std::vector<std::string> options) const {
  return runner_.run("systemctl", systemctlUnitArgs(verb, unit_, std::move(options)));
}

MaybeError reloadDaemon(process::CommandRunner& runner) {
  return runner.run("systemctl", {"daemon-reload"});
}

MaybeError probeSystemd(process::CommandRunner& runner) {
  return runner.queryWithin("systemctl", {"show", "--property=Version"}, probeTimeLimit).error;
}

MaybeError probeSystemd(process::CommandRunner& runner, std::string_view names,
                        Properties& manager) {
  process::QueryOutput shown =
      runner.queryWithin("systemctl", {"show", "--property=" + std::string(names)}, probeTimeLimit);
  // On failure `manager` keeps what it held before; on success its old content is replaced, not
  // added to.
  if (!shown.error) manager = parseProperties(shown.text);
  return std::move(shown.error);
}

bool isMainProcessRunning(const Properties& properties) {
  const std::string pid = property(properties, "MainPID");
  // The number is judged as text, so no length of digits can overflow. "-1" fails the digits test,
  // and "0" or "00" fails the test for a digit other than zero.
  const bool positive = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
                        pid.find_first_not_of('0') != std::string::npos;
  return positive && property(properties, "SubState") == "running";
}

std::vector<UnitInstance> parseTemplateInstances(std::string_view listUnitsOutput,
                                                 std::string_view templateName) {
  // "web@.service" has instances "web@X.service", X not empty.
  const std::size_t at = templateName.find('@');
  if (at == std::string_view::npos) return {};
  // The "@" stays with the prefix: "web@.service" splits into "web@" and ".service".
  const std::string_view prefix = templateName.substr(0, at + 1);
  const std::string_view suffix = templateName.substr(at + 1);
  std::vector<UnitInstance> instances;
  for (const std::string_view line : text::splitLines(listUnitsOutput)) {
    // UNIT LOAD ACTIVE SUB DESCRIPTION; a failed unit may be marked with a leading bullet.
    std::vector<std::string_view> words = text::splitWords(line);
    // The bullet would shift the columns by one; without it the name is word 0 and the active
    // state word 2.
    if (!words.empty() && (words.front() == "●" || words.front() == "*")) {
      words.erase(words.begin());
    }
    if (words.size() < 3) continue;
    const std::string_view name = words[0];
    const std::string_view active = words[2];
    // The length must exceed both parts together, 4 + 8 = 12 for "web@.service". This leaves out
    // the template itself and keeps prefix and suffix from sharing characters.
    if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix)) {
      instances.push_back({std::string(name), std::string(active)});
    }
  }
  return instances;
}

// ---- Several units in one show ----

std::vector<Properties> parseShownUnits(std::string_view text) {
  std::vector<Properties> units;
  while (!text.empty()) {
    std::size_t end = text.find("\n\n");
    if (end == std::string_view::npos) end = text.size();
    Properties unit = parseProperties(text.substr(0, end));
    // Surplus blank lines yield blocks without properties, which are dropped. Positions in the
    // result therefore need not match the names asked for; go by Id.
    if (!unit.empty()) units.push_back(std::move(unit));
    // Steps over the block and its two newlines. The last block may have no blank line after it:
    // for "Id=b\n", end is 5 and end + 2 would be 7, so the step is held to the 5 characters left.
    text.remove_prefix(std::min(end + 2, text.size()));
  }
  return units;
}

std::vector<std::string> shownList(std::string_view value) {
  std::vector<std::string> words;
  while (!value.empty()) {
    const std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    value.remove_prefix(start);
    // The last word has no blank after it; the npos that find_first_of then gives is brought down
    // to the remaining length.
    const std::size_t end = std::min(value.find_first_of(" \t"), value.size());
    words.emplace_back(value.substr(0, end));
    value.remove_prefix(end);
  }
  return words;
}

std::vector<std::string> shownNames(std::string_view value) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < value.size()) {
    if (value[at] == ' ' || value[at] == '\t') {
      ++at;
      continue;
    }
    std::string name;
    // A quote opens a quoted name only at the start of a word; inside an unquoted one it is an
    // ordinary character.
    if (value[at] == '"') {
      // Up to the closing quote; "\\" and the other C escapes decode as systemd wrote them.
      for (++at; at < value.size() && value[at] != '"';) {
        if (value[at] == '\\' && at + 1 < value.size()) {
          // The decoded text goes into `name`, and the count covers what follows the backslash. In
          // "a\\x2db" the pair of backslashes becomes one and "x2d" is then copied as plain text.
          // A count of zero leaves the backslash as it stands.
          if (const std::size_t used = text::decodeCEscape(value.substr(at + 1), name)) {
            at += 1 + used;
            continue;
          }
        }
        name += value[at++];
      }
      // Steps over the closing quote. If the text ended without one, this goes one past the end,
      // which the outer loop's "<" test still stops.
      ++at;
    } else {
      while (at < value.size() && value[at] != ' ' && value[at] != '\t') name += value[at++];
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<ShownCommand> parseShownCommand(std::string_view value) {
  constexpr std::string_view open = "{ path=";
  constexpr std::string_view argvField = " ; argv[]=";
  constexpr std::string_view flagsField = " ; flags=";
  if (!value.starts_with(open)) return std::nullopt;
  const std::size_t argvAt = value.find(argvField);
  // An argument may hold " ; ": the fields after argv[] are found from the end.
  const std::size_t flagsAt = value.rfind(flagsField);
  // The order test keeps the length computed for argv below from wrapping around, as these are
  // unsigned numbers.
  if (argvAt == std::string_view::npos || flagsAt == std::string_view::npos || flagsAt < argvAt) {
    return std::nullopt;
  }
  // The search starts right after "flags=", so "flags= ; " gives a length of zero and an empty
  // list.
  const std::size_t flagsEnd = value.find(" ; ", flagsAt + flagsField.size());
  if (flagsEnd == std::string_view::npos) return std::nullopt;
  ShownCommand command;
  command.path = std::string(value.substr(open.size(), argvAt - open.size()));
  command.argv =
      std::string(value.substr(argvAt + argvField.size(), flagsAt - argvAt - argvField.size()));
  command.flags =
      shownList(value.substr(flagsAt + flagsField.size(), flagsEnd - flagsAt - flagsField.size()));
  return command;
}

std::vector<std::string> unitsWhere(const std::vector<Properties>& units, std::string_view key,
                                    const std::vector<std::string_view>& values) {
  std::vector<std::string> found;
  for (const Properties& unit : units) {
    const std::string value = property(unit, key);
    if (std::find(values.begin(), values.end(), value) != values.end()) {
      // The query must have asked for Id, or the units found come back as empty strings.
      found.push_back(property(unit, "Id"));
    }
  }
  return found;
}

namespace {

ShownUnits askShow(process::CommandRunner& runner, const std::vector<std::string>& args) {
  process::QueryOutput shown = runner.query("systemctl", args);
  return ShownUnits{parseShownUnits(shown.text), std::move(shown.error)};
}

}  // namespace

ShownUnits showUnits(process::CommandRunner& runner, const std::vector<std::string>& units,
                     std::string_view names) {
  // Without a name, systemctl show would answer with the manager's own properties instead of none.
  if (units.empty()) return {};
  // "--" before the names: one that begins with "-" is no option.
  std::vector<std::string> args = {"show", "--property=" + std::string(names), "--"};
  args.insert(args.end(), units.begin(), units.end());
  return askShow(runner, args);
}

ShownUnits showRunningUnitsPendingReload(process::CommandRunner& runner) {
  return askShow(runner,
                 {"show", "--property=Id,NeedDaemonReload", "--state=active,activating,reloading",
                  "--type=service,socket,timer,path", "--", "*"});
}

ShownUnits showUnitAndRunningUnits(process::CommandRunner& runner, std::string_view unit,
                                   std::string_view names) {
  // Id is not added here: `names` must include it if the running units are to be told apart.
  // Naming the unit ahead of "*" is what puts its block first.
  return askShow(runner, {"show", "--property=" + std::string(names) + ",NeedDaemonReload",
                          "--state=active,activating,reloading", "--type=service,socket,timer,path",
                          "--", std::string(unit), "*"});
}

ShownUnits showUnitSearchPath(process::CommandRunner& runner) {
  // With no unit named, the answer describes the manager and comes back as a single block.
  return askShow(runner, {"show", "--property=UnitPath"});
}

}  // namespace unit

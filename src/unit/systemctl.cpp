#include "unit/systemctl.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "text/escape.h"

namespace unit {

std::vector<std::string> systemctlUnitArgs(std::string_view verb, std::string_view unit,
                                           std::vector<std::string> options) {
  std::vector<std::string> args{std::string(verb)};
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
  return {"list-units", "--all", "--full", "--plain", "--no-legend", "--no-pager", "--type=socket"};
}

std::vector<std::string> listServiceUnitsArgs() {
  return {"list-units",  "--all",      "--full",        "--plain",
          "--no-legend", "--no-pager", "--type=service"};
}

Properties parseProperties(std::string_view text) {
  Properties properties;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    properties.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return properties;
}

std::string property(const Properties& properties, std::string_view key) {
  const auto found = properties.find(key);
  return found == properties.end() ? std::string() : found->second;
}

ShownUnit showUnit(CommandRunner& runner, std::string_view unit, std::string_view names) {
  QueryOutput shown = runner.query(
      "systemctl", systemctlUnitArgs("show", unit, {"--property=" + std::string(names)}));
  return ShownUnit{parseProperties(shown.text), std::move(shown.error)};
}

MaybeError UnitCalls::run(std::string_view verb) const {
  return runner_.run("systemctl", systemctlUnitArgs(verb, unit_));
}

MaybeError reloadDaemon(CommandRunner& runner) {
  return runner.run("systemctl", {"daemon-reload"});
}

MaybeError probeSystemd(CommandRunner& runner) {
  return runner.queryWithin("systemctl", {"show", "--property=Version"}, probeTimeLimit).error;
}

bool isMainProcessRunning(const Properties& properties) {
  const std::string pid = property(properties, "MainPID");
  const bool positive = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
                        pid.find_first_not_of('0') != std::string::npos;
  return positive && property(properties, "SubState") == "running";
}

std::vector<UnitInstance> parseTemplateInstances(std::string_view listUnitsOutput,
                                                 std::string_view templateName) {
  // "web@.service" has instances "web@X.service", X not empty.
  const std::size_t at = templateName.find('@');
  if (at == std::string_view::npos) return {};
  const std::string_view prefix = templateName.substr(0, at + 1);
  const std::string_view suffix = templateName.substr(at + 1);
  std::vector<UnitInstance> instances;
  std::istringstream lines{std::string(listUnitsOutput)};
  for (std::string line; std::getline(lines, line);) {
    // UNIT LOAD ACTIVE SUB DESCRIPTION; a failed unit may be marked with a leading bullet.
    std::istringstream words(line);
    std::string name, load, active;
    words >> name;
    if (name == "●" || name == "*") words >> name;
    words >> load >> active;
    if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix) && !active.empty()) {
      instances.push_back({name, active});
    }
  }
  return instances;
}

std::string_view exitStatusName(int status) {
  // systemd's names for the statuses that systemctl status shows by name.
  static constexpr std::string_view systemdNames[] = {
      "CHDIR",
      "NICE",
      "FDS",
      "EXEC",
      "MEMORY",
      "LIMITS",
      "OOM_ADJUST",
      "SIGNAL_MASK",
      "STDIN",
      "STDOUT",
      "CHROOT",
      "IOPRIO",
      "TIMERSLACK",
      "SECUREBITS",
      "SETSCHEDULER",
      "CPUAFFINITY",
      "GROUP",
      "USER",
      "CAPABILITIES",
      "CGROUP",
      "SETSID",
      "CONFIRM",
      "STDERR",
      "",
      "PAM",
      "NETWORK",
      "NAMESPACE",
      "NO_NEW_PRIVILEGES",
      "SECCOMP",
      "SELINUX_CONTEXT",
      "PERSONALITY",
      "APPARMOR_PROFILE",
      "ADDRESS_FAMILIES",
      "RUNTIME_DIRECTORY",
      "",
      "CHOWN",
      "SMACK_PROCESS_LABEL",
      "KEYRING",
      "STATE_DIRECTORY",
      "CACHE_DIRECTORY",
      "LOGS_DIRECTORY",
      "CONFIGURATION_DIRECTORY",
      "NUMA_POLICY",
      "CREDENTIALS",
      "",
      "BPF",
  };
  if (status == 0) return "SUCCESS";
  if (status == 1) return "FAILURE";
  if (status >= 200 && status < 200 + static_cast<int>(std::size(systemdNames))) {
    return systemdNames[status - 200];
  }
  if (status == 255) return "EXCEPTION";
  return {};
}

std::string_view exitStatusMeaning(int status) {
  // The statuses a simple service (a program, a user, a working directory) meets.
  switch (status) {
    case 0:
      return "程序运行后正常退出了";
    case 1:
      return "程序以失败状态退出";
    case 200:
      return "无法进入工作目录";
    case 203:
      return "程序无法执行";
    case 204:
      return "内存不足";
    case 208:
      return "无法设置标准输入";
    case 209:
      return "无法设置标准输出";
    case 216:
      return "无法切换到用户的组";
    case 217:
      return "用户不存在或无法切换";
    case 219:
      return "无法建立控制组";
    case 222:
      return "无法设置标准错误输出";
    default:
      break;
  }
  // systemd's own statuses: a step before the program ran failed.
  if (status >= 200 && status < 255 && !exitStatusName(status).empty()) {
    return "systemd 在运行程序前失败";
  }
  return {};
}

namespace {

/// A number as systemctl show prints it; nothing for anything else.
std::optional<int> propertyNumber(const Properties& properties, std::string_view key) {
  const std::string text = property(properties, key);
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || number < 0 || number > 0xFFFF) return std::nullopt;
  return static_cast<int>(number);
}

/// How the main process ended ("203/EXEC 程序无法执行"); empty when it has not ended.
std::string mainProcessAccount(const Properties& properties) {
  const std::string code = property(properties, "ExecMainCode");
  const std::optional<int> status = propertyNumber(properties, "ExecMainStatus");
  // CLD_EXITED, CLD_KILLED, CLD_DUMPED; 0 when the main process never ended.
  if (code == "1" && status) {
    const std::string_view name = exitStatusName(*status);
    const std::string_view meaning = exitStatusMeaning(*status);
    if (name.empty() || meaning.empty()) {
      return "程序以退出码 " + std::to_string(*status) + " 退出";
    }
    return std::to_string(*status) + "/" + std::string(name) + " " + std::string(meaning);
  }
  if (code == "2" || code == "3") {
    const char* name = status ? sigabbrev_np(*status) : nullptr;
    const std::string signal =
        name != nullptr ? std::string("SIG") + name : property(properties, "ExecMainStatus");
    return "程序被信号 " + signal + " 终止" + (code == "3" ? " (已转储核心)" : "");
  }
  return {};
}

/// What systemd says of the unit when its main process did not end: its result, or its state.
std::string resultAccount(const Properties& properties) {
  const std::string result = property(properties, "Result");
  if (result == "start-limit-hit") return "启动过于频繁，systemd 不再重试 (start-limit-hit)";
  if (result == "timeout") return "启动超时 (timeout)";
  if (result == "resources") return "systemd 无法为它准备所需的资源 (resources)";
  if (!result.empty() && result != "success") return "systemd 的结果: " + result;
  std::string state = property(properties, "ActiveState");
  if (const std::string sub = property(properties, "SubState"); !sub.empty()) {
    state += " (" + sub + ")";
  }
  return "状态: " + state;
}

}  // namespace

std::string unitFailure(const Properties& properties) {
  std::string text = mainProcessAccount(properties);
  if (text.empty()) text = resultAccount(properties);
  const std::string restarts = property(properties, "NRestarts");
  if (!restarts.empty() && restarts != "0") text += "，已重启 " + restarts + " 次";
  return text;
}

// ---- Several units in one show ----

std::vector<Properties> parseShownUnits(std::string_view text) {
  std::vector<Properties> units;
  while (!text.empty()) {
    std::size_t end = text.find("\n\n");
    if (end == std::string_view::npos) end = text.size();
    Properties unit = parseProperties(text.substr(0, end));
    if (!unit.empty()) units.push_back(std::move(unit));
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
    if (value[at] == '"') {
      // Up to the closing quote; "\\" and the other C escapes decode as systemd wrote them.
      for (++at; at < value.size() && value[at] != '"';) {
        if (value[at] == '\\' && at + 1 < value.size()) {
          if (const std::size_t used = text::decodeCEscape(value.substr(at + 1), name)) {
            at += 1 + used;
            continue;
          }
        }
        name += value[at++];
      }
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
  if (argvAt == std::string_view::npos || flagsAt == std::string_view::npos || flagsAt < argvAt) {
    return std::nullopt;
  }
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
      found.push_back(property(unit, "Id"));
    }
  }
  return found;
}

namespace {

ShownUnits askShow(CommandRunner& runner, const std::vector<std::string>& args) {
  QueryOutput shown = runner.query("systemctl", args);
  return ShownUnits{parseShownUnits(shown.text), std::move(shown.error)};
}

}  // namespace

ShownUnits showUnits(CommandRunner& runner, const std::vector<std::string>& units,
                     std::string_view names) {
  if (units.empty()) return {};
  // "--" before the names: one that begins with "-" is no option.
  std::vector<std::string> args = {"show", "--property=" + std::string(names), "--"};
  args.insert(args.end(), units.begin(), units.end());
  return askShow(runner, args);
}

ShownUnits showRunningUnitsPendingReload(CommandRunner& runner) {
  return askShow(runner,
                 {"show", "--property=Id,NeedDaemonReload", "--state=active,activating,reloading",
                  "--type=service,socket,timer,path", "--", "*"});
}

ShownUnits showUnitSearchPath(CommandRunner& runner) {
  return askShow(runner, {"show", "--property=UnitPath"});
}

}  // namespace unit

#include "unit/systemctl.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

MaybeError probeSystemd(CommandRunner& runner) {
  return runner.queryWithin("systemctl", {"show", "--property=Version"}, probeTimeLimit).error;
}

bool isRunningState(std::string_view activeState) {
  return activeState == "active" || activeState == "activating" || activeState == "reloading" ||
         activeState == "deactivating" || activeState == "refreshing";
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

std::string unitFailure(const Properties& properties) {
  std::string text = property(properties, "ActiveState");
  if (const std::string sub = property(properties, "SubState"); !sub.empty()) {
    text += " (" + sub + ")";
  }
  if (const std::string result = property(properties, "Result"); !result.empty()) {
    text += " (Result: " + result + ")";
  }
  const std::string code = property(properties, "ExecMainCode");
  const std::string status = property(properties, "ExecMainStatus");
  // CLD_EXITED, CLD_KILLED, CLD_DUMPED; 0 when the main process never ended.
  if (code == "1") {
    text += ", code=exited, status=" + status;
    char* end = nullptr;
    const long number = std::strtol(status.c_str(), &end, 10);
    if (!status.empty() && *end == '\0' && !exitStatusName(static_cast<int>(number)).empty()) {
      text.append("/").append(exitStatusName(static_cast<int>(number)));
    }
  } else if (code == "2" || code == "3") {
    text += code == "2" ? ", code=killed, signal=" : ", code=dumped, signal=";
    char* end = nullptr;
    const long number = std::strtol(status.c_str(), &end, 10);
    const char* name =
        status.empty() || *end != '\0' ? nullptr : sigabbrev_np(static_cast<int>(number));
    text += name != nullptr ? std::string(name) : status;
  }
  return text;
}

}  // namespace unit

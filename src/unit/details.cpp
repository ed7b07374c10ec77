#include "unit/details.h"

#include <sstream>
#include <string>

#include "unit/command.h"
#include "unit/rules.h"

namespace unit {

std::string formatDisplayText(std::string_view statusOut, std::string_view logOut) {
  static constexpr std::string_view statusHeading =
      "[yellow::b]===> 运行状态 (Systemd Status) <===[-:-]\n";
  static constexpr std::string_view logHeading =
      "\n\n[green::b]===> 最近日志 (Journalctl -n 10) <===[-:-]\n";
  std::string text;
  text.reserve(statusHeading.size() + statusOut.size() + logHeading.size() + logOut.size());
  text.append(statusHeading).append(statusOut).append(logHeading).append(logOut);
  return text;
}

ServiceDetails queryServiceDetails(std::string_view serviceName, const Cancellation* cancel) {
  const std::string unitName(serviceName);
  ServiceDetails details;
  // One after the other, never at the same time; exit statuses mean nothing here ("status"
  // ends non-zero for a unit that is not running, and its text is shown all the same).
  if (isValidServiceName(unitName) && !isStartableServiceName(unitName)) {
    details.instances = parseTemplateInstances(
        captureCommand("systemctl", listServiceUnitsArgs(), cancel).text, unitName);
  } else {
    details.status = captureCommand(
        "systemctl", systemctlUnitArgs("status", unitName, {"-n", "0", "--no-pager"}), cancel);
  }
  // journalctl's -u takes the next argument as its value, whatever it begins with.
  details.log = captureCommand("journalctl", {"-u", unitName, "-n", "10", "--no-pager"}, cancel);
  return details;
}

std::vector<std::string> listServiceUnitsArgs() {
  return {"list-units",  "--all",      "--full",        "--plain",
          "--no-legend", "--no-pager", "--type=service"};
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

}  // namespace unit

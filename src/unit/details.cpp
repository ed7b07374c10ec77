#include "unit/details.h"

#include <string>

#include "process/command.h"
#include "unit/rules.h"
#include "unit/systemctl.h"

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

ServiceDetails queryServiceDetails(std::string_view serviceName, process::CommandRunner& runner,
                                   const process::Cancellation* cancel) {
  const std::string unitName(serviceName);
  ServiceDetails details;
  // One after the other, never at the same time; exit statuses mean nothing here ("status"
  // ends non-zero for a unit that is not running, and its text is shown all the same).
  if (serviceNameKind(unitName) == ServiceNameKind::Template) {
    details.instances = parseTemplateInstances(
        runner.capture("systemctl", listServiceUnitsArgs(), cancel).text, unitName);
  } else {
    details.status = runner.capture(
        "systemctl", systemctlUnitArgs("status", unitName, {"-n", "0", "--no-pager"}), cancel);
  }
  // journalctl's -u takes the next argument as its value, whatever it begins with.
  details.log = runner.capture("journalctl", {"-u", unitName, "-n", "10", "--no-pager"}, cancel);
  return details;
}

}  // namespace unit

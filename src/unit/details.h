#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/command.h"

namespace unit {

/// A loaded instance of a template ("web@a.service" of "web@.service") and its active state.
struct UnitInstance {
  std::string name;
  std::string activeState;
  bool operator==(const UnitInstance&) const = default;
};

/// The instances of template `templateName` in the output of the list-units call of
/// listServiceUnitsArgs (UNIT LOAD ACTIVE SUB DESCRIPTION lines). systemctl is given no pattern:
/// a template's name may hold a backslash, which a pattern would read as an escape.
std::vector<UnitInstance> parseTemplateInstances(std::string_view listUnitsOutput,
                                                 std::string_view templateName);
/// systemctl list-units for every loaded service, one plain line each.
std::vector<std::string> listServiceUnitsArgs();

/// What systemd says about one unit: the output of its status call and of its journal call.
/// For a template, which never runs itself (systemctl status only says it is no unit name),
/// its loaded instances instead of the status.
struct ServiceDetails {
  Capture status;
  Capture log;
  std::optional<std::vector<UnitInstance>> instances{};
  bool operator==(const ServiceDetails&) const = default;
};

/// The details text of one unit: `statusOut` under a yellow heading, `logOut` (its last ten
/// journal lines) under a green one, both inserted byte for byte.
std::string formatDisplayText(std::string_view statusOut, std::string_view logOut);

/// Runs `systemctl status UNIT -n 0 --no-pager` (for a template, `systemctl list-units`), then
/// `journalctl -u UNIT -n 10 --no-pager`.
/// Never fails; blocks while the two commands run. Once `cancel` is cancelled, the running
/// command is killed and the journal is not read.
ServiceDetails queryServiceDetails(std::string_view serviceName,
                                   const Cancellation* cancel = nullptr);

}  // namespace unit

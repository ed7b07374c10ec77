#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/command.h"
#include "unit/systemctl.h"

namespace unit {

/// What systemd says about one unit: the output of its status call and of its journal call.
/// For a template, which never runs itself (systemctl status only says it is no unit name),
/// its loaded instances instead of the status.
struct ServiceDetails {
  process::Capture status;
  process::Capture log;
  std::optional<std::vector<UnitInstance>> instances{};
  bool operator==(const ServiceDetails&) const = default;
};

/// The details text of one unit: `statusOut` under a yellow heading, `logOut` (its last ten
/// journal lines) under a green one, both inserted byte for byte.
std::string formatDisplayText(std::string_view statusOut, std::string_view logOut);

/// Runs `systemctl status UNIT -n 0 --no-pager` (for a template, `systemctl list-units`), then
/// `journalctl -u UNIT -n 10 --no-pager`, as captures of `runner`.
/// Never fails; blocks while the two commands run. Once `cancel` is cancelled, the running
/// command is killed and the journal is not read.
ServiceDetails queryServiceDetails(std::string_view serviceName, process::CommandRunner& runner,
                                   const process::Cancellation* cancel = nullptr);

}  // namespace unit

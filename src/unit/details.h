#pragma once

#include <string>
#include <string_view>

namespace unit {

/// The details text of one unit: its status output under a yellow heading, its last ten
/// journal lines under a green one, both inserted byte for byte.
std::string formatDisplayText(std::string_view statusOut, std::string_view logOut);

/// Runs `systemctl status UNIT -n 0 --no-pager`, then `journalctl -u UNIT -n 10 --no-pager`,
/// and composes displayText. Never fails; blocks while the two commands run.
std::string queryServiceDetails(std::string_view serviceName);

}  // namespace unit

#pragma once

#include <string>
#include <string_view>

namespace unit {

/// What ends the name of every service unit.
inline constexpr std::string_view serviceSuffix = ".service";

/// The one directory in which unit files are listed, written and removed.
inline constexpr std::string_view unitDirectory = "/etc/systemd/system/";

/// The path of unit file `name` in `directory`: directory + "/" + name, cleaned.
std::string unitFilePath(std::string_view directory, std::string_view name);

}  // namespace unit

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "unit/config_problem.h"

namespace unit {

/// The record of a new unit.
struct ServiceConfig {
  std::string Name;  ///< file name, ending in ".service"
  std::string Description;
  std::string User;
  std::string Command;
  std::string WorkingDirectory;
  bool operator==(const ServiceConfig&) const = default;
};

/// The 13-line unit file for conf, values inserted byte for byte, except that the command is
/// written as execStartValue gives it (every "$" of its arguments doubled).
std::string renderUnitFile(const ServiceConfig& conf);

/// The first field of `conf` (in the order Description, Command, User, WorkingDirectory) that
/// the unit file could not carry as meant; nothing when systemd reads every line as written
/// (blanks at the ends of a line aside, which systemd drops). The name is no line of the file:
/// its rules are isStartableServiceName's.
std::optional<ConfigRefusal> checkServiceConfig(const ServiceConfig& conf);

/// Whether systemd finds `user` when it starts a service: empty (the service runs as root), or
/// a name or a numeric UID that the system's user database knows, asked through the C library
/// as systemd asks it.
bool userExists(std::string_view user);

}  // namespace unit

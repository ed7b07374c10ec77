#pragma once

#include <string>
#include <string_view>

#include "unit/error.h"
#include "unit/paths.h"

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

/// The 13-line unit file for conf, values inserted byte for byte.
std::string renderUnitFile(const ServiceConfig& conf);

/// Writes the unit file into `directory` (atomically, through a temporary file renamed over
/// the target), then runs systemctl daemon-reload, enable NAME, start NAME. The result is the
/// write's error (and nothing runs), else that of start.
MaybeError createSystemdService(const ServiceConfig& conf,
                                std::string_view directory = unitDirectory);

/// Runs systemctl stop NAME, disable NAME (both may fail), removes the entry from
/// `directory` (a link itself, never its target), then systemctl daemon-reload. The result
/// is the removal's error (and daemon-reload does not run), else that of daemon-reload.
MaybeError removeSystemdService(std::string_view name, std::string_view directory = unitDirectory);

}  // namespace unit

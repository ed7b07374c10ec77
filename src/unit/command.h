#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "unit/error.h"

namespace unit {

/// Where a program name was found on PATH, or why not.
struct Lookup {
  std::string path;  ///< the executable's path when found
  MaybeError error;  ///< "exec: \"NAME\": executable file not found in $PATH" and the like
};

/// Looks `name` up in the directories of `pathVariable` in order (an empty entry is the
/// current directory); the first executable regular file wins. A program found through a
/// relative entry is refused.
Lookup lookPath(std::string_view name, std::string_view pathVariable);

/// The arguments of a systemctl call on one unit: VERB UNIT OPTIONS... For a unit name that
/// begins with "-", which systemctl would read as an option (a unit file named
/// "-Hhost.service" would make it talk to another machine), VERB OPTIONS... -- UNIT instead.
std::vector<std::string> systemctlUnitArgs(std::string_view verb, std::string_view unit,
                                           std::vector<std::string> options = {});

/// Runs `name` (looked up on the process's PATH anew each time) with `args`, without a
/// shell, standard input from /dev/null and its output discarded; waits for it.
/// Absent when it ended with exit status 0; else "exit status N", "signal: killed",
/// "signal: segmentation fault (core dumped)", or a lookup or fork/exec error.
MaybeError runCommand(std::string_view name, const std::vector<std::string>& args);

/// Runs `name` like runCommand but captures standard output and standard error together,
/// in the order written. Every failure is swallowed: whatever was captured is returned.
std::string captureCommand(std::string_view name, const std::vector<std::string>& args);

}  // namespace unit

#pragma once
// The control groups of units and of this tool, as systemd names them and as the cgroup file
// system holds them.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace unit {

/// This process's control group as systemd names them, from the text of /proc/self/cgroup: the
/// path in the unified hierarchy ("0::PATH"), or in the name=systemd one where there is no
/// unified one.
std::string ownControlGroup(std::string_view procSelfCgroup);

/// Whether control group `inner` is `outer` or lies below it.
bool isWithinControlGroup(std::string_view inner, std::string_view outer);

/// A process still in a unit's control group.
struct LeftProcess {
  pid_t pid = 0;
  std::string command;  ///< its comm, as ps shows it
  bool operator==(const LeftProcess&) const = default;
};

/// The processes in control group `group` and below it, read from the cgroup file system under
/// `root` (the unified hierarchy at ROOT, ROOT/unified or the named one at ROOT/systemd).
std::vector<LeftProcess> processesInControlGroup(std::string_view group,
                                                 std::string_view root = "/sys/fs/cgroup");

}  // namespace unit

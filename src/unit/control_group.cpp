#include "unit/control_group.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "text/file.h"
#include "text/path.h"
#include "text/split.h"

namespace unit {

std::string ownControlGroup(std::string_view procSelfCgroup) {
  std::string named;
  for (const std::string_view line : text::splitLines(procSelfCgroup)) {
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // systemd keeps the unified tree in step with its named one where it has both; a named
    // hierarchy may also be the host's only (a container whose systemd uses the unified one).
    if (line.substr(0, first) == "0" && controllers.empty()) return std::string(path);
    if (controllers == "name=systemd") named = path;
  }
  return named;
}

bool isWithinControlGroup(std::string_view inner, std::string_view outer) {
  if (outer.empty() || inner.empty()) return false;
  while (outer.size() > 1 && outer.ends_with('/')) outer.remove_suffix(1);
  if (outer == "/") return true;
  return inner == outer || (inner.starts_with(outer) && inner[outer.size()] == '/');
}

std::vector<LeftProcess> processesInControlGroup(std::string_view group, std::string_view root) {
  std::vector<LeftProcess> processes;
  if (group.empty()) return processes;
  const std::string base(root);
  for (const std::string& hierarchy : {base + "/unified", base + "/systemd", base}) {
    const std::string top = hierarchy + std::string(group);
    struct stat info {};
    if (stat((top + "/cgroup.procs").c_str(), &info) != 0) continue;
    // The group and the groups below it (a service may make its own), to a bounded depth.
    std::vector<std::pair<std::string, int>> pending = {{top, 0}};
    while (!pending.empty()) {
      auto [folder, depth] = pending.back();
      pending.pop_back();
      const std::string procs = text::readSmallFile(folder + "/cgroup.procs").value_or("");
      for (const std::string_view word : text::splitWords(procs)) {
        const pid_t pid = std::atoi(std::string(word).c_str());
        if (pid <= 0) break;
        const std::string comm =
            text::readSmallFile("/proc/" + std::to_string(pid) + "/comm").value_or("");
        const std::vector<std::string_view> lines = text::splitLines(comm);
        processes.push_back({pid, lines.empty() ? std::string() : std::string(lines.front())});
      }
      if (depth >= 8) continue;
      for (const std::string& entry : text::readFolder(folder).names) {
        const std::string below = text::joinPath(folder, entry);
        struct stat sub {};
        if (lstat(below.c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)) {
          pending.emplace_back(below, depth + 1);
        }
      }
    }
    std::sort(processes.begin(), processes.end(),
              [](const LeftProcess& a, const LeftProcess& b) { return a.pid < b.pid; });
    return processes;
  }
  return processes;
}

}  // namespace unit

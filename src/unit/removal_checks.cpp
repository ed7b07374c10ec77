/*
 * Answers the questions a deletion asks, from two sources: property sets already fetched from
 * systemctl, and direct looks at the file system. Nothing on disk is changed and no state is kept
 * between calls, so an answer holds for the moment it was taken. The functions that list places
 * supply the folders which the lookups for drop-ins, lower units and vanished links then walk in
 * list order, so that order can decide the result. Entries looked up by name are tested with
 * lstat, so a link counts as itself even when its target is gone.
 */
#include "unit/removal_checks.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "unit/dependency_types.h"
#include "unit/unit_state.h"

namespace unit {

namespace {

// Equal texts match without touching the disk, so a missing path still equals itself. Different
// texts match when both resolve to one real path; if either cannot be resolved, they do not.
bool sameFile(std::string_view a, std::string_view b) {
  if (a == b) return true;
  char* resolvedA = realpath(std::string(a).c_str(), nullptr);
  char* resolvedB = realpath(std::string(b).c_str(), nullptr);
  const bool same =
      resolvedA != nullptr && resolvedB != nullptr && std::string_view(resolvedA) == resolvedB;
  free(resolvedA);
  free(resolvedB);
  return same;
}

// "/etc/systemd/system" and "/etc/systemd/system/" both give "/etc/systemd/system/web.service". An
// empty folder gives the bare name, not a path at the root.
std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path + std::string(name);
}

/// The entries of `folder` but "." and ".."; empty when it cannot be read.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* item = readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Only read: closing it cannot lose anything.
  (void)closedir(dir);
  // readdir promises no order; sorting gives enablementLinks a stable result.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> propertyWords(const Properties& properties, std::string_view key) {
  return shownNames(property(properties, key));
}

std::vector<std::string> unitsThatStartIt(const Properties& unit,
                                          const std::vector<std::string>& links) {
  return dependentUnits(unit, links).starters;
}

std::vector<std::string> unitsThatNeedIt(const Properties& unit,
                                         const std::vector<std::string>& links) {
  return dependentUnits(unit, links).needers;
}

// Either half is enough: a stopped unit with an enabled file counts, and so does a running one
// with a disabled file.
bool isActiveOrEnabled(const Properties& unit) {
  return isRunning(activeStateOf(unit)) || isEnabled(unitFileStateOf(unit));
}

bool isAlias(std::string_view name, const Properties& unit) {
  // Ruled out before the Id is read, so a name that systemd cannot load is no alias whatever Id
  // comes with it.
  if (loadStateOf(unit) == LoadState::NotFound) return false;
  const std::string id = property(unit, "Id");
  return !id.empty() && id != name;
}

bool refusesStop(const Properties& unit) {
  return property(unit, "RefuseManualStop") == "yes" || property(unit, "CanStop") == "no";
}

std::vector<std::string> instancesOfTemplateFile(const std::vector<Properties>& instances,
                                                 std::string_view templatePath) {
  std::vector<std::string> names;
  for (const Properties& instance : instances) {
    const std::string fragment = property(instance, "FragmentPath");
    // Compared by real path, because the reported fragment may reach the template through a link.
    if (!fragment.empty() && sameFile(fragment, templatePath)) {
      names.push_back(property(instance, "Id"));
    }
  }
  return names;
}

std::vector<std::string> dropInPlaces(std::string_view directory) {
  std::vector<std::string> places = {std::string(directory)};
  for (const char* place :
       {"/etc/systemd/system.control", "/run/systemd/system", "/run/systemd/system.control"}) {
    // The unit folder may be one of these under another spelling; skipping it keeps a drop-in
    // folder from being listed twice.
    if (!sameFile(place, directory)) places.emplace_back(place);
  }
  return places;
}

std::vector<std::string> ownDropInFolders(std::string_view name,
                                          const std::vector<std::string>& places) {
  std::vector<std::string> folders;
  for (const std::string& place : places) {
    const std::string folder = joined(place, std::string(name) + ".d");
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0) folders.push_back(folder);
  }
  return folders;
}

std::vector<std::string> lowerUnitPlaces() {
  // The order matters: lowerUnitFile stops at the first hit, so a runtime unit hides a packaged
  // one of the same name.
  return {"/run/systemd/system", "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
          "/lib/systemd/system"};
}

std::string lowerUnitFile(std::string_view name, const std::vector<std::string>& places) {
  for (const std::string& place : places) {
    const std::string file = joined(place, name);
    struct stat info {};
    if (lstat(file.c_str(), &info) == 0) return file;
  }
  return {};
}

std::vector<std::string> unitSearchPlaces(std::string_view directory) {
  std::vector<std::string> places = {std::string(directory)};
  for (const char* place :
       {"/etc/systemd/system.control", "/run/systemd/system.control", "/run/systemd/transient",
        "/run/systemd/generator.early", "/etc/systemd/system", "/etc/systemd/system.attached",
        "/run/systemd/system", "/run/systemd/system.attached", "/run/systemd/generator",
        "/usr/local/lib/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system",
        "/run/systemd/generator.late"}) {
    if (!sameFile(place, directory)) places.emplace_back(place);
  }
  return places;
}

bool resolvesThroughVanishedLink(std::string_view name, const Properties& unit,
                                 const std::vector<std::string>& places) {
  if (!isAlias(name, unit)) return false;
  // The unit it leads to is on disk, the link of the name is not.
  const std::string fragment = property(unit, "FragmentPath");
  struct stat info {};
  // Without the target's file, the missing link proves nothing about an unfinished alias removal.
  if (fragment.empty() || lstat(fragment.c_str(), &info) != 0) return false;
  std::vector<std::string> names = {std::string(name)};
  // An instance resolves through its template's link too (autovt@tty1 through autovt@.service).
  const std::size_t at = name.find('@');
  const std::size_t dot = name.rfind('.');
  if (at != std::string_view::npos && dot != std::string_view::npos && dot > at + 1) {
    names.push_back(std::string(name.substr(0, at + 1)) + std::string(name.substr(dot)));
  }
  for (const std::string& candidate : names) {
    if (!lowerUnitFile(candidate, places).empty()) return false;
  }
  return true;
}

std::vector<std::string> enablementLinks(std::string_view name, std::string_view directory) {
  std::vector<std::string> links;
  const std::string folder(directory);
  for (const std::string& entry : folderEntries(folder)) {
    if (!entry.ends_with(".wants") && !entry.ends_with(".requires") &&
        !entry.ends_with(".upholds")) {
      continue;
    }
    const std::string link = joined(joined(folder, entry), name);
    struct stat info {};
    // The link is wanted even when the unit file it leads to is already gone.
    if (lstat(link.c_str(), &info) == 0) links.push_back(link);
  }
  return links;
}

std::string ownControlGroup(std::string_view procSelfCgroup) {
  std::string named;
  while (!procSelfCgroup.empty()) {
    // A last line without a newline makes find return npos; the two min calls turn that into the
    // rest of the text and keep remove_prefix within it.
    const std::size_t end = std::min(procSelfCgroup.find('\n'), procSelfCgroup.size());
    const std::string_view line = procSelfCgroup.substr(0, end);
    procSelfCgroup.remove_prefix(std::min(end + 1, procSelfCgroup.size()));
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // systemd keeps the unified tree in step with its named one where it has both; a named
    // hierarchy may also be the host's only (a container whose systemd uses the unified one).
    if (line.substr(0, first) == "0" && controllers.empty()) return std::string(path);
    // Kept rather than returned, because a "0::" line may still follow and takes precedence.
    if (controllers == "name=systemd") named = path;
  }
  return named;
}

bool isWithinControlGroup(std::string_view inner, std::string_view outer) {
  if (outer.empty() || inner.empty()) return false;
  while (outer.size() > 1 && outer.ends_with('/')) outer.remove_suffix(1);
  if (outer == "/") return true;
  // The slash test keeps out siblings: web.service2 starts with web.service but is not below it.
  // Equality is settled first, so inner is longer here and the index is in range.
  return inner == outer || (inner.starts_with(outer) && inner[outer.size()] == '/');
}

std::vector<LeftProcess> processesInControlGroup(std::string_view group, std::string_view root) {
  std::vector<LeftProcess> processes;
  if (group.empty()) return processes;
  const std::string base(root);
  // The first layout that has the group ends the search, so a process is not listed again from
  // another hierarchy.
  for (const std::string& hierarchy : {base + "/unified", base + "/systemd", base}) {
    const std::string top = hierarchy + std::string(group);
    struct stat info {};
    if (stat((top + "/cgroup.procs").c_str(), &info) != 0) continue;
    // The group and the groups below it (a service may make its own), to a bounded depth.
    std::vector<std::pair<std::string, int>> pending = {{top, 0}};
    while (!pending.empty()) {
      auto [folder, depth] = pending.back();
      pending.pop_back();
      std::ifstream procs(folder + "/cgroup.procs");
      for (pid_t pid = 0; procs >> pid;) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        // A process that ended after its pid was read has no comm file left; it is still listed,
        // with an empty command.
        std::getline(comm, command);
        processes.push_back({pid, command});
      }
      // The group itself has depth 0, so groups down to depth 8 are read, but not those below
      // them.
      if (depth >= 8) continue;
      for (const std::string& entry : folderEntries(folder)) {
        const std::string below = folder + "/" + entry;
        struct stat sub {};
        if (lstat(below.c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)) {
          pending.emplace_back(below, depth + 1);
        }
      }
    }
    // The walk takes the folder added last first, so pids from several groups arrive unordered.
    std::sort(processes.begin(), processes.end(),
              [](const LeftProcess& a, const LeftProcess& b) { return a.pid < b.pid; });
    return processes;
  }
  return processes;
}

}  // namespace unit

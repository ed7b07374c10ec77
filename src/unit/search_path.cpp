/*
 * Tells from a unit's systemctl properties and from lstat in a list of folders whether a name is
 * an alias and where its file lies. The vanished-link check builds on the rest: isAlias filters
 * first, then lowerUnitFile looks for the name in the caller's places. Nothing is cached, so an
 * answer holds only for the disk and properties of that moment.
 */
#include "unit/search_path.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "text/file.h"
#include "text/path.h"

namespace unit {

bool isAlias(std::string_view name, const Properties& unit) {
  if (property(unit, "LoadState") == "not-found") return false;
  const std::string id = property(unit, "Id");
  // Without an Id there is nothing to compare, so the name counts as no alias.
  return !id.empty() && id != name;
}

std::vector<std::string> lowerUnitPlaces() {
  return {"/run/systemd/system", "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
          "/lib/systemd/system"};
}

std::string lowerUnitFile(std::string_view name, const std::vector<std::string>& places) {
  for (const std::string& place : places) {
    const std::string file = text::joinPath(place, name);
    struct stat info {};
    // lstat does not follow links, so a dangling link or a mask counts as an entry too.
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
    // The given folder already leads the list; skipping it here avoids a second search.
    if (!text::isSameFile(place, directory)) places.emplace_back(place);
  }
  return places;
}

bool resolvesThroughVanishedLink(std::string_view name, const Properties& unit,
                                 const std::vector<std::string>& places) {
  if (!isAlias(name, unit)) return false;
  // The unit it leads to is on disk, the link of the name is not.
  const std::string fragment = property(unit, "FragmentPath");
  struct stat info {};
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

}  // namespace unit

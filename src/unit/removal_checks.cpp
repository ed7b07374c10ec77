#include "unit/removal_checks.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "text/file.h"
#include "text/path.h"
#include "text/split.h"
#include "unit/dependency_types.h"
#include "unit/unit_state.h"

namespace unit {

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

bool isActiveOrEnabled(const Properties& unit) {
  return isRunning(activeStateOf(unit)) || isEnabled(unitFileStateOf(unit));
}

bool refusesStop(const Properties& unit) {
  return property(unit, "RefuseManualStop") == "yes" || property(unit, "CanStop") == "no";
}

std::vector<std::string> instancesOfTemplateFile(const std::vector<Properties>& instances,
                                                 std::string_view templatePath) {
  std::vector<std::string> names;
  for (const Properties& instance : instances) {
    const std::string fragment = property(instance, "FragmentPath");
    if (!fragment.empty() && text::isSameFile(fragment, templatePath)) {
      names.push_back(property(instance, "Id"));
    }
  }
  return names;
}

std::vector<std::string> dropInPlaces(std::string_view directory) {
  std::vector<std::string> places = {std::string(directory)};
  for (const char* place :
       {"/etc/systemd/system.control", "/run/systemd/system", "/run/systemd/system.control"}) {
    if (!text::isSameFile(place, directory)) places.emplace_back(place);
  }
  return places;
}

std::vector<std::string> ownDropInFolders(std::string_view name,
                                          const std::vector<std::string>& places) {
  std::vector<std::string> folders;
  for (const std::string& place : places) {
    const std::string folder = text::joinPath(place, std::string(name) + ".d");
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0) folders.push_back(folder);
  }
  return folders;
}

std::vector<std::string> enablementLinks(std::string_view name, std::string_view directory) {
  std::vector<std::string> links;
  const std::string folder(directory);
  for (const std::string& entry : text::readFolder(folder).names) {
    if (!entry.ends_with(".wants") && !entry.ends_with(".requires") &&
        !entry.ends_with(".upholds")) {
      continue;
    }
    const std::string link = text::joinPath(text::joinPath(folder, entry), name);
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0) links.push_back(link);
  }
  return links;
}

}  // namespace unit

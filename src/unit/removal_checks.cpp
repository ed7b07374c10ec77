#include "unit/removal_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/file.h"
#include "text/path.h"
#include "text/split.h"

namespace unit {

namespace {

void appendNew(std::vector<std::string>& into, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (std::find(into.begin(), into.end(), word) == into.end()) into.push_back(word);
  }
}

}  // namespace

std::vector<std::string> propertyWords(const Properties& properties, std::string_view key) {
  const std::string value = property(properties, key);
  std::vector<std::string> words;
  for (const std::string_view word : text::splitWords(value)) {
    words.emplace_back(word);
  }
  return words;
}

namespace {

/// The names of `key`, less those whose hold on the unit is a link among `links` in their
/// `suffix` folder (H.requires/NAME).
std::vector<std::string> holdersNotByLink(const Properties& unit, std::string_view key,
                                          std::string_view suffix,
                                          const std::vector<std::string>& links) {
  std::vector<std::string> holders;
  const std::string self = property(unit, "Id");
  for (const std::string& holder : propertyWords(unit, key)) {
    const std::string link = "/" + holder + std::string(suffix) + "/" + self;
    const bool byLink = !suffix.empty() &&
                        std::any_of(links.begin(), links.end(), [&link](const std::string& path) {
                          return path.ends_with(link);
                        });
    if (!byLink) holders.push_back(holder);
  }
  return holders;
}

}  // namespace

std::vector<std::string> unitsThatStartIt(const Properties& unit,
                                          const std::vector<std::string>& links) {
  std::vector<std::string> units;
  appendNew(units, propertyWords(unit, "TriggeredBy"));
  appendNew(units, holdersNotByLink(unit, "UpheldBy", ".upholds", links));
  return units;
}

std::vector<std::string> unitsThatNeedIt(const Properties& unit,
                                         const std::vector<std::string>& links) {
  std::vector<std::string> units;
  appendNew(units, holdersNotByLink(unit, "RequiredBy", ".requires", links));
  for (const std::string_view key :
       {"RequisiteOf", "BoundBy", "ConsistsOf", "OnFailureOf", "OnSuccessOf"}) {
    appendNew(units, propertyWords(unit, key));
  }
  // A unit may name itself (OnFailure= of its own name); that is no other unit.
  const std::string self = property(unit, "Id");
  std::erase(units, self);
  return units;
}

bool isActiveOrEnabled(const Properties& unit) {
  const std::string fileState = property(unit, "UnitFileState");
  return isRunningState(property(unit, "ActiveState")) || fileState == "enabled" ||
         fileState == "enabled-runtime";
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

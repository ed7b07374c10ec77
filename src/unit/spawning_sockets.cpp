/*
 * Finds the sockets that start instances of a service template, first by name and then by state.
 * spawningSocketCandidates gives the names worth asking systemd about; the properties shown for
 * them go to socketsThatSpawn, which keeps those that pass its tests. Both take the prefix from
 * the template's name and give an empty list when it has none.
 */
#include "unit/spawning_sockets.h"

#include <algorithm>
#include <sstream>

#include "unit/removal_checks.h"

namespace unit {

namespace {

/// "echo" for "echo@.service"; empty for anything but a service template.
std::string_view templatePrefix(std::string_view templateName) {
  constexpr std::string_view suffix = "@.service";
  if (templateName.size() <= suffix.size() || !templateName.ends_with(suffix)) return {};
  const std::string_view prefix = templateName.substr(0, templateName.size() - suffix.size());
  // A second "@" is refused: socketPrefix cuts at the first one, so a prefix like "a@b" could
  // never equal that of a socket.
  if (prefix.find('@') != std::string_view::npos) return {};
  return prefix;
}

/// The prefix of a socket's name: before "@", else before ".socket".
std::string_view socketPrefix(std::string_view socket) {
  constexpr std::string_view suffix = ".socket";
  if (!socket.ends_with(suffix)) return {};
  socket.remove_suffix(suffix.size());
  return socket.substr(0, socket.find('@'));
}

}  // namespace

std::vector<std::string> spawningSocketCandidates(std::string_view templateName,
                                                  std::string_view listSocketsOutput) {
  const std::string_view prefix = templatePrefix(templateName);
  if (prefix.empty()) return {};
  // Named even when the listing lacks it, since an enabled socket need not be loaded.
  std::vector<std::string> sockets = {std::string(prefix) + ".socket"};
  std::istringstream lines{std::string(listSocketsOutput)};
  for (std::string line; std::getline(lines, line);) {
    // UNIT LOAD ACTIVE SUB DESCRIPTION; a failed unit may be marked with a leading bullet.
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name == "●" || name == "*") words >> name;
    const bool instance = name.size() > prefix.size() + 1 && name.starts_with(prefix) &&
                          name[prefix.size()] == '@' && socketPrefix(name) == prefix;
    if (instance && std::find(sockets.begin(), sockets.end(), name) == sockets.end()) {
      sockets.push_back(name);
    }
  }
  return sockets;
}

std::vector<std::string> socketsThatSpawn(std::string_view templateName,
                                          const std::vector<Properties>& sockets) {
  const std::string_view prefix = templatePrefix(templateName);
  std::vector<std::string> spawning;
  if (prefix.empty()) return spawning;
  for (const Properties& socket : sockets) {
    const std::string id = property(socket, "Id");
    const std::string load = property(socket, "LoadState");
    // An Id without ".socket" gives an empty prefix here, which cannot equal the template's
    // non-empty one.
    if (socketPrefix(id) != prefix || property(socket, "Accept") != "yes") continue;
    if (load == "not-found" || load == "masked") continue;
    if (isActiveOrEnabled(socket)) spawning.push_back(id);
  }
  return spawning;
}

}  // namespace unit

/*
 * Fetches the properties of many units in one shell run and turns the JSON answers into one record
 * per unit. readBack writes a numbered work list into the container's file system, has xargs start
 * one busctl per line, then parses the answer files from this side. The number ties everything
 * together: it is the position in the list of names, the name of the answer file and the slot in
 * the result. The small helpers walk the JSON and give back null or empty values where the shape
 * differs, so a bad answer costs only its own unit.
 */
#pragma once
// What systemd holds of units, read over D-Bus with busctl in the container.

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "container.h"
#include "json_reader.h"

namespace systemtest {

/// What systemd holds, read over D-Bus.
struct Held {
  std::string loadState;
  std::string description;
  std::string user;
  std::string workingDirectory;
  std::vector<std::string> paths;
  // Runs parallel to paths and flags: the same index in all three is one start command.
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::set<std::string>> flags;
  std::vector<std::string> warnings;
  // While this is false the empty fields mean "not read", not "empty in systemd".
  bool complete = false;
};

/// The D-Bus object path of unit `name` (sd-bus's label escaping).
inline std::string unitObjectPath(std::string_view name) {
  std::string path = "/org/freedesktop/systemd1/unit/";
  for (const char c : name) {
    // "a-b.service" becomes "a_2db_2eservice". The cast matters because isalnum is undefined for
    // negative char values.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      path.push_back(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "_%02x", static_cast<unsigned char>(c));
      path += buffer;
    }
  }
  return path;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> stringsOf(const Json& value) {
  std::vector<std::string> out;
  if (const JsonArray* items = value.array()) {
    for (const Json& item : *items) {
      if (const std::string* s = item.string()) out.push_back(*s);
    }
  }
  return out;
}

/// The value of property `name` in busctl's answer to GetAll, or nothing.
inline const Json* property(const Json& answer, std::string_view name) {
  // The shape walked is {"data":[{"User":{"data":"x"}}]}: the reply's single dictionary, then the
  // variant around each value.
  const Json* data = answer.member("data");
  if (data == nullptr || data->array() == nullptr || data->array()->empty()) return nullptr;
  const Json* variant = data->array()->front().member(name);
  return variant == nullptr ? nullptr : variant->member("data");
}

inline std::string stringProperty(const Json& answer, std::string_view name) {
  const Json* value = property(answer, name);
  // An absent property, one that is no string and an empty one all come out as "".
  return value != nullptr && value->string() ? *value->string() : std::string();
}

/// Reads what systemd holds for each of `names`: all its properties in one GetAll call per
/// unit, a few at a time, each answer into a file of its own.
inline std::vector<Held> readBack(const std::vector<std::string>& names, const std::string& run) {
  const std::string root = "/proc/" + std::to_string(containerLeader()) + "/root";
  const std::string folder = "/tmp/tolvane-diff-" + run;
  std::filesystem::create_directories(root + folder);
  {
    // The inner block closes the stream, so the list is flushed before the shell reads it.
    std::ofstream list(root + folder + "/units");
    for (std::size_t i = 0; i < names.size(); ++i) {
      list << i << " " << unitObjectPath(names[i]) << "\n";
    }
  }
  // Each line's number arrives as $0 and its path as $1, so line "3 /org/..." fills 3.json. A
  // failed call leaves a file without a usable answer, which the loop below skips.
  shellInContainer("cd " + folder +
                   " && xargs -P 4 -L 1 sh -c 'busctl --json=short call "
                   "org.freedesktop.systemd1 \"$1\" org.freedesktop.DBus.Properties GetAll s \"\" "
                   "> \"$0.json\" 2>/dev/null' < units");
  std::vector<Held> held(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::ifstream in(root + folder + "/" + std::to_string(i) + ".json");
    std::ostringstream text;
    text << in.rdbuf();
    const std::optional<Json> answer = JsonReader(text.str()).read();
    if (!answer || property(*answer, "LoadState") == nullptr) continue;
    Held& h = held[i];
    h.loadState = stringProperty(*answer, "LoadState");
    h.description = stringProperty(*answer, "Description");
    h.workingDirectory = stringProperty(*answer, "WorkingDirectory");
    h.user = stringProperty(*answer, "User");
    if (const Json* commands = property(*answer, "ExecStartEx"); commands && commands->array()) {
      for (const Json& command : *commands->array()) {
        const JsonArray* fields = command.array();
        // The first three fields are path, arguments and flags; checking before any push keeps the
        // three vectors the same length.
        if (fields == nullptr || fields->size() < 3 || !(*fields)[0].string()) continue;
        h.paths.push_back(*(*fields)[0].string());
        h.argvs.push_back(stringsOf((*fields)[1]));
        const std::vector<std::string> flags = stringsOf((*fields)[2]);
        h.flags.emplace_back(flags.begin(), flags.end());
      }
    }
    h.complete = true;
  }
  std::filesystem::remove_all(root + folder);
  return held;
}

}  // namespace systemtest

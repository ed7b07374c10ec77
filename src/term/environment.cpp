/*
 * Builds interchangeable lookup functions, one reading the live process on each call, the other a
 * map it owns.
 */
#include "term/environment.h"

#include <cstdlib>
#include <utility>

namespace term {

EnvLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a null, which getenv requires.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

EnvLookup fixedEnvironment(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    // The transparent std::less<> finds a string_view without building a std::string.
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace term

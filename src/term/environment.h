#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace term {

/// Looks up an environment variable; nothing when it is unset. Lets tests describe an
/// environment without changing the process's own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The process's environment.
EnvLookup processEnvironment();

/// A fixed environment: exactly the variables given.
EnvLookup fixedEnvironment(std::map<std::string, std::string, std::less<>> variables);

}  // namespace term

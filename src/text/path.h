#pragma once

#include <string>
#include <string_view>

namespace text {

/// Lexical path cleaning: repeated slashes become one, "." elements go, ".." removes the
/// element before it (and is dropped at the root), no trailing slash except for "/".
/// An empty path becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace text

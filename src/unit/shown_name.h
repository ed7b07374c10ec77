#pragma once

#include <string>
#include <string_view>

namespace unit {

/// A unit file's name as it is shown to the user: every byte that would not show as itself
/// becomes "\xNN" (two lower-case hex digits), as systemd writes such bytes in unit names.
/// Those are the control characters (C0, DEL and C1), bytes that are not part of valid UTF-8,
/// characters that take no visible place (zero-width and direction marks, the byte-order mark,
/// the soft hyphen and the like) and the backslash itself, so that no two names are shown alike:
/// "a\nX.service" is shown as `a\x0aX.service`, and a file really named `a\x0aX.service` as
/// `a\x5cx0aX.service`. Every other character is kept as it is.
std::string shownName(std::string_view name);

}  // namespace unit

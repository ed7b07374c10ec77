#pragma once

#include <string>
#include <string_view>

namespace unit {

/// A unit file's name as it is shown to the user: every byte that would not show as itself
/// becomes "\xNN" (two lower-case hex digits), as systemd writes such bytes in unit names.
/// Those are the control characters (C0, DEL and C1), bytes that are not part of valid UTF-8
/// and characters that take no visible place (zero-width and direction marks, the byte-order
/// mark, the soft hyphen and the like). So that no two names are shown alike, a backslash that
/// would read as such an escape is escaped too: "a\nX.service" is shown as `a\x0aX.service`, a
/// file really named `a\x0aX.service` as `a\x5cx0aX.service`. Every other character is kept as
/// it is, a backslash of systemd's own escapes (`dev-disk-by\x2duuid.service`) among them.
std::string shownName(std::string_view name);

}  // namespace unit

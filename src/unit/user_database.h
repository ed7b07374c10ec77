#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace unit {

/// The UID that `user` (a name, or a numeric UID) has in the system's user database, asked
/// through the C library as systemd asks it (nss-systemd included where it is configured);
/// nothing when the database does not know it. An empty user is root.
std::optional<uid_t> userId(std::string_view user);

/// The UIDs systemd hands out to the units that run with DynamicUser=yes, and takes back when
/// they stop.
inline constexpr uid_t dynamicUidFirst = 61184;
inline constexpr uid_t dynamicUidLast = 65519;

/// Whether `uid` lies in systemd's dynamic range: a user whose UID it is belongs to a running
/// unit only for as long as that unit runs.
constexpr bool isDynamicUid(uid_t uid) { return uid >= dynamicUidFirst && uid <= dynamicUidLast; }

}  // namespace unit

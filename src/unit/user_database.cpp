/*
 * Looks up a user's UID through the reentrant passwd calls, by number or by name.
 */
#include "unit/user_database.h"

#include <pwd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace unit {

std::optional<uid_t> userId(std::string_view user) {
  if (user.empty()) return 0;
  const std::string name(user);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const bool numeric = name.find_first_not_of("0123456789") == std::string::npos;
  for (;;) {
    int err = 0;
    // Ten digits hold any 32-bit UID; longer digit strings are looked up as names.
    if (numeric && name.size() < 11) {
      const unsigned long uid = std::stoul(name);
      // 4294967295 is (uid_t)-1, the "no ID" value.
      if (uid > 0xFFFFFFFEUL) return std::nullopt;
      err = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    } else {
      err = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    }
    // ERANGE means the buffer was too small: it doubles from 16 KiB, up to 2 MiB.
    if (err != ERANGE || buffer.size() > (1U << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return entry.pw_uid;
}

}  // namespace unit

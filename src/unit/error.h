#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace unit {

/// An error as the user reads it, e.g. "open /etc/systemd/system/x.service: read-only file system".
struct Error {
  std::string text;
  /// The user asked to quit while the program ran: it was ended, and nothing after it runs.
  bool interrupted = false;
  /// The program ended with this exit status (other than 0); 0 for every other error.
  int exitStatus = 0;
  bool operator==(const Error&) const = default;
};

/// Absent on success.
using MaybeError = std::optional<Error>;

/// The C library's description of errno `err` with its first letter in lower case
/// ("no such file or directory", "input/output error"; an abbreviation such as "RFS" kept as
/// is); "errno N" for a number without one.
std::string errnoText(int err);

/// `text` with its first letter in lower case, unless its first word is an abbreviation
/// (holds a second capital: "I/O possible", "CPU time limit exceeded").
std::string lowerFirstLetter(std::string text);

/// "OP PATH: reason", e.g. fileError("remove", "/etc/systemd/system/a.service", ENOENT); the
/// path as shownName writes it.
Error fileError(std::string_view op, std::string_view path, int err);

}  // namespace unit

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/errno_text.h"

namespace unit {

/// An error as the user reads it, e.g. "open /etc/systemd/system/x.service: read-only file system".
struct Error {
  std::string text;
  /// The user asked to quit while the program ran: it was ended, and nothing after it runs.
  bool interrupted = false;
  /// The program ended with this exit status (other than 0); 0 for every other error.
  int exitStatus = 0;
  /// The program could not be started at all (not found, not executable, its exec failed):
  /// nothing ran, and nothing answered.
  bool notStarted = false;
  bool operator==(const Error&) const = default;
};

/// Absent on success.
using MaybeError = std::optional<Error>;

// The texts of errno values are the floor's, for every layer.
using text::errnoText;
using text::lowerFirstLetter;

/// "OP PATH: reason", e.g. fileError("remove", "/etc/systemd/system/a.service", ENOENT); the
/// path as shownName writes it.
Error fileError(std::string_view op, std::string_view path, int err);

}  // namespace unit

#pragma once

#include <optional>
#include <string>

namespace process {

/// An error as the user reads it, e.g. "exec: \"systemctl\": executable file not found in $PATH".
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

/// The error of a call that the user interrupted (or that was not started for it).
inline Error interruptedError() { return Error{"interrupted", true}; }

}  // namespace process

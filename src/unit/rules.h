#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace unit {

/// Whether systemd accepts `name` as the name of a service unit: a non-empty prefix of ASCII
/// letters, digits and ":-_.\\" (a backslash for escapes such as \x2d), optionally "@" and an
/// instance of the same characters (empty for a template), then ".service"; at most 255 bytes
/// in all. systemctl reads any other name ("web*", "app?", "w[12]") as a pattern that may
/// match other units.
bool isValidServiceName(std::string_view name);

/// isValidServiceName, but not a template ("x@.service" cannot be started).
bool isStartableServiceName(std::string_view name);

/// The program of an ExecStart= command line as systemd splits it: the prefixes "-", "@", ":",
/// "+" and "!" dropped, then the first word, where a quoted part counts whole with its quotes
/// removed and a backslash takes the next character as it is.
std::string commandProgram(std::string_view command);

/// The directory a new service starts in: that of its program (commandProgram), cleaned as a
/// path ("/run" gives "/"), or "." when the program holds no "/". A relative result is joined to
/// `currentDirectory`; when that is unknown (the working directory was removed) the relative
/// part is returned as it is.
std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory);

}  // namespace unit

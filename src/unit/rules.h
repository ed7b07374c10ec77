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

/// The program of an ExecStart= command line as systemd reads it (systemd.service(5),
/// "Command lines"): the first word, where quotes anywhere in it group blanks and are removed
/// and the C escapes \a \b \f \n \r \t \v \\ \" \' \s \xHH \NNN (octal) \uXXXX \UXXXXXXXX
/// are decoded (an unknown or invalid escape stays as written, backslash included, as systemd
/// keeps it), then the prefixes "-", "@", ":", "+" and "!" dropped. Nothing when a quote is not
/// closed: systemd then ignores the whole line.
std::optional<std::string> commandProgram(std::string_view command);

/// Whether systemd runs `program` (as commandProgram gives it): systemd refuses a unit whose
/// program holds a control character, a quote or a backslash. A program that is not UTF-8
/// cannot be shown or passed on by systemctl and counts as refused too.
bool isRunnableProgram(std::string_view program);

/// The directory a new service starts in: that of its program (commandProgram), cleaned as a
/// path ("/run" gives "/"), or "." when the program holds no "/". A relative result is joined to
/// `currentDirectory`; when that is unknown (the working directory was removed) the relative
/// part is returned as it is.
std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory);

/// Whether `value` can stand as the value of a unit-file line and be read back unchanged:
/// no control character (a line feed would start a new line), no trailing backslash (systemd
/// joins the next line to it), no blank at either end (systemd strips them).
bool isVerbatimLineValue(std::string_view value);

}  // namespace unit

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/unit_file.h"

namespace unit {

/// Whether systemd accepts `name` as the name of a service unit: a non-empty prefix of ASCII
/// letters, digits and ":-_.\\" (a backslash for escapes such as \x2d), optionally "@" and an
/// instance of the same characters (empty for a template), then ".service"; at most 255 bytes
/// in all. systemctl reads any other name ("web*", "app?", "w[12]") as a pattern that may
/// match other units.
bool isValidServiceName(std::string_view name);

/// isValidServiceName, but not a template ("x@.service" cannot be started).
bool isStartableServiceName(std::string_view name);

/// What a name is to systemd, as the name of a service unit.
enum class ServiceNameKind {
  /// Not a service unit name: systemctl would read it as a pattern ("web*"), or it is no unit's.
  NotAService,
  /// A unit of its own ("web.service").
  Plain,
  /// An instance of a template ("web@a.service"): started, stopped and asked like a plain one.
  Instance,
  /// A template ("web@.service"): never runs itself, its instances do; systemd has no state of it.
  Template,
};

/// The kind of `name` by the rules of isValidServiceName.
ServiceNameKind serviceNameKind(std::string_view name);

/// The template of instance `name` ("web@a.service" -> "web@.service"); `name` itself when it is
/// no instance.
std::string templateName(std::string_view name);

/// Whether systemd passes over a unit file of this name where it looks for files to install or
/// links to follow: one that begins with ".". systemctl enable then succeeds without enabling it,
/// and the unit is not started at the next boot.
bool isHiddenUnitName(std::string_view name);

/// The rule of isStartableServiceName that a name breaks.
enum class ServiceNameProblem {
  /// It does not end in ".service".
  NoSuffix,
  /// Longer than 255 bytes, suffix included.
  TooLong,
  /// Nothing before the first "@" or the suffix ("@x.service", ".service").
  NoPrefix,
  /// A character other than ASCII letters, digits and ":-_.\" (and "@" once the instance begins).
  InvalidCharacter,
  /// A template ("x@.service"): nothing between the first "@" and the suffix.
  Template,
};

/// The first rule, in the order of ServiceNameProblem, that `name` breaks as the name of a
/// service to start; nothing for a startable name.
std::optional<ServiceNameProblem> serviceNameProblem(std::string_view name);

/// One ExecStart= command as systemd's unit-file parser reads it, its specifiers not yet
/// resolved.
struct CommandLine {
  /// The prefixes systemd took, in order ("-", "@", ":", "+", "!"), each at most once.
  std::string prefixes;
  /// The program: the first word, unquoted and C-unescaped, without its prefixes.
  std::string program;
  /// The arguments the program receives, argv[0] included: the program itself, or with "@" the
  /// second word. An argument written "\;" is a ";".
  std::vector<std::string> argv;
  bool operator==(const CommandLine&) const = default;
};

struct CommandReading {
  /// As far as the line could be read (complete when there is no problem).
  CommandLine line;
  /// The first reason systemd would not run the line as one command that reads as typed, if
  /// any (one of the command's problems).
  std::optional<ConfigProblem> problem;
};

/// Reads an ExecStart= line as systemd does (systemd.service(5), "Command lines"): words split at
/// blanks, quotes anywhere in a word group blanks and are removed, the C escapes \a \b \f \n
/// \r \t \v \\ \" \' \s \xHH \NNN (octal) \uXXXX \UXXXXXXXX are decoded (an unknown one
/// stays as written, backslash included, and is a problem: systemd only warns); then the prefixes
/// of the first word, each taken at most once, and the checks systemd makes of the program and of
/// each argument. The words are as systemd holds them before it substitutes variables.
CommandReading readCommandLine(std::string_view command);

/// The value of the ExecStart= line that makes systemd run `command` as typed. systemd
/// substitutes environment variables in the arguments when it starts the program ("$NAME" alone,
/// "${NAME}" anywhere, "$$" for "$"), after it has unquoted and unescaped them: so every "$" of
/// an argument, typed or escaped ("\x24"), is written twice. The first word stays as typed (the
/// program itself is not substituted), and so does a command with the ":" prefix, for which
/// systemd substitutes nothing.
std::string execStartValue(std::string_view command);

/// The program of an ExecStart= line as readCommandLine reads it; nothing when a quote in its
/// first word is not closed.
std::optional<std::string> commandProgram(std::string_view command);

/// Whether systemd runs `program` (as commandProgram gives it): systemd refuses a unit whose
/// program holds a control character, a quote or a backslash. A program that is not UTF-8 as
/// systemd counts it (no non-characters) cannot be shown or passed on and counts as refused too.
bool isRunnableProgram(std::string_view program);

/// Whether every "%" in `text` that systemd reads as the start of a specifier ("%" and a letter
/// or digit) is one that every version of systemd resolves in a unit file, or "%%"; a "%" before
/// any other character, or at the end, stays as written. The deprecated %c, %r and %R, which
/// systemd warns about, count as unknown.
bool hasOnlyKnownSpecifiers(std::string_view text);

/// Whether `text` can be a value of a unit-file line that systemd reads: no control character
/// but the tab (a blank to systemd) and UTF-8 as systemd counts it (no non-characters such as
/// U+FDD0, U+FFFE, U+FFFF), else systemd ignores the whole line.
bool isUnitFileText(std::string_view text);

/// The value systemd reads from a line: `value` without the blanks (spaces, tabs) at its ends.
std::string_view unitFileValue(std::string_view value);

/// Whether systemd accepts `user` (as unitFileValue gives it) as the value of User=: empty (the
/// service runs as root), a UID (decimal, no sign, no leading zero, not 65535 or 4294967295), or a
/// name that is not all digits (nor "-" and digits), not "." or "..", holds no ":" or "/" and no
/// control character, and is UTF-8. Specifiers are refused: a "%" would make systemd look up
/// another user than the one named.
bool isValidUserValue(std::string_view user);

/// The rule of isValidUserValue that a value breaks.
enum class UserValueProblem {
  /// It holds a "%".
  Specifier,
  /// All digits, but no UID: a leading zero, more than 32 bits, 65535 or 4294967295.
  InvalidUid,
  /// A tab, a blank at an end, a control character, or not UTF-8 as systemd counts it.
  Unprintable,
  /// It holds a ":" or a "/".
  Separator,
  /// "-" followed by digits only (or "-" alone).
  NegativeNumber,
  /// "." or "..".
  DotName,
};

/// The first rule, in the order of UserValueProblem, that `user` breaks; nothing for a value
/// systemd accepts.
std::optional<UserValueProblem> userValueProblem(std::string_view user);

/// The directory a new service starts in: that of its program (commandProgram), cleaned as a
/// path ("/run" gives "/"), or "." when the program holds no "/". A relative result is joined to
/// `currentDirectory`, whose "%" are doubled, as systemd resolves specifiers in the line; when
/// that is unknown (the working directory was removed) the relative part is returned as it is.
/// The program's own specifiers ("%%") stay: systemd resolves both lines alike.
std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory);

/// Whether `value` can stand as the value of a unit-file line and be read back unchanged:
/// no control character (a line feed would start a new line), UTF-8 as systemd counts it, no
/// trailing backslash (systemd joins the next line to it), no blank at either end (systemd
/// strips them).
bool isVerbatimLineValue(std::string_view value);

/// The rule of isVerbatimLineValue that a value breaks.
enum class LineValueProblem {
  /// A control character (the tab included) or not UTF-8 as systemd counts it.
  Unprintable,
  /// A backslash at its end.
  EndsInBackslash,
  /// A blank at its beginning or its end.
  BlankAtEnd,
};

/// The first rule, in the order of LineValueProblem, that `value` breaks; nothing for a value
/// that reads back as written.
std::optional<LineValueProblem> lineValueProblem(std::string_view value);

}  // namespace unit

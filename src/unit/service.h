#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "unit/command.h"
#include "unit/error.h"
#include "unit/paths.h"

namespace unit {

/// The record of a new unit.
struct ServiceConfig {
  std::string Name;  ///< file name, ending in ".service"
  std::string Description;
  std::string User;
  std::string Command;
  std::string WorkingDirectory;
  bool operator==(const ServiceConfig&) const = default;
};

/// The 13-line unit file for conf, values inserted byte for byte.
std::string renderUnitFile(const ServiceConfig& conf);

/// A field of ServiceConfig that cannot be written as it is meant.
enum class ConfigField { Name, Description, Command, User, WorkingDirectory };

/// Why a field cannot be written as it is meant.
enum class ConfigProblem {
  /// The value ends in a backslash: systemd would join the next line of the file to it.
  EndsInBackslash,
  /// The value holds a control character other than the tab or is not UTF-8 as systemd counts it (a
  /// non-character
  /// such as U+FDD0): systemd would ignore the line.
  UnsafeText,
  /// A "%" and a letter or digit that is no specifier systemd resolves: systemd would ignore the
  /// line or refuse the unit.
  UnknownSpecifier,
  /// The command has a quote that is not closed: systemd would ignore the ExecStart= line.
  UnbalancedQuote,
  /// The command holds a lone ";": a second command, which a simple service cannot have.
  SeveralCommands,
  /// The command names no program (prefixes alone, or "@" without the word for argv[0]).
  NoProgram,
  /// The program begins with a prefix systemd does not take there: repeated, "!" after "+", "|".
  UnknownPrefix,
  /// The program holds a specifier other than "%%".
  SpecifierInProgram,
  /// The command's program, as systemd unescapes it, holds a control character, a quote or a
  /// backslash (systemd refuses the unit), or is not UTF-8.
  UnsafeProgram,
  /// The program names a directory (it ends in "/").
  DirectoryProgram,
  /// The program is neither an absolute path nor a bare file name (a relative path with a slash).
  InvalidProgramPath,
  /// An argument of the command is not UTF-8 as systemd counts it.
  UnsafeArgument,
  /// systemd refuses the value as a user name or UID ("65535", "a:b", "x/y", a specifier).
  InvalidUser,
  /// The working directory holds a control character, ends in a backslash, begins or ends
  /// with a blank, or is not absolute: its line would not read back as written.
  UnsafeDirectory,
};

struct ConfigRefusal {
  ConfigField field;
  ConfigProblem problem;
  bool operator==(const ConfigRefusal&) const = default;
};

/// The first field of `conf` (in the order Description, Command, User, WorkingDirectory) that
/// the unit file could not carry as meant; nothing when systemd reads every line as written
/// (blanks at the ends of a line aside, which systemd drops). The name is no line of the file:
/// its rules are isStartableServiceName's.
std::optional<ConfigRefusal> checkServiceConfig(const ServiceConfig& conf);

/// Refuses `conf` when checkServiceConfig does (nothing is written, nothing runs). Else writes
/// the unit file into `directory` (atomically, through a temporary file renamed over
/// the target), then runs systemctl daemon-reload, enable NAME, start NAME. The result is the
/// write's error (and nothing runs), else that of start. The calls go through `runner`; an
/// interrupted call ends the sequence with its error.
MaybeError createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                CommandRunner& runner);

/// What deleting a listed entry has to do besides removing it.
enum class RemovalKind {
  /// A unit file, or a link to one of the same name elsewhere: stop and disable the unit first.
  Unit,
  /// Same as Unit, but disable removes the entry itself (a unit linked in from elsewhere).
  LinkedUnit,
  /// Only remove the entry: an alias or a mask (a link to a file of another name, /dev/null),
  /// on which stop and disable would act on the unit it names; or a name that is not a unit
  /// name, which systemctl would read as a pattern.
  EntryOnly,
};

/// Decides, from `name` and the entry in `directory` (a link is examined, never followed),
/// what its removal does. An entry that cannot be examined counts as a unit file.
RemovalKind removalKind(std::string_view name, std::string_view directory = unitDirectory);

/// Removes the listed entry `name` from `directory` (a link itself, never its target) and runs
/// systemctl daemon-reload; for a unit (removalKind), runs systemctl stop NAME and disable NAME
/// before (both may fail). The result is the removal's error (and daemon-reload does not
/// run); else, when stop failed for another reason than a unit that is not loaded (exit
/// status 5), the stop's error marked `unitNotStopped` (with daemon-reload's error appended
/// when that failed too); else that of daemon-reload. An entry of a linked unit that disable
/// already removed counts as removed. The calls go through `runner`; an interrupted call ends the
/// sequence with its error.
MaybeError removeSystemdService(std::string_view name, std::string_view directory,
                                CommandRunner& runner);

}  // namespace unit

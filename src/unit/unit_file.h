#pragma once

#include <optional>
#include <string>
#include <string_view>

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

/// The 13-line unit file for conf, values inserted byte for byte, except that the command is
/// written as execStartValue gives it (every "$" of its arguments doubled).
std::string renderUnitFile(const ServiceConfig& conf);

/// A field of ServiceConfig that cannot be written as it is meant.
enum class ConfigField { Name, Description, Command, User, WorkingDirectory };

/// Why a field cannot be written as it is meant: the one vocabulary of the form's checks, those
/// of the command line (readCommandLine) among them.
enum class ConfigProblem {
  /// The value ends in a backslash: systemd would join the next line of the file to it.
  EndsInBackslash,
  /// The value holds a control character other than the tab or is not UTF-8 as systemd counts
  /// it (a non-character such as U+FDD0): systemd would ignore the line.
  UnsafeText,
  /// A "%" followed by a letter or digit that is no specifier every version of systemd
  /// resolves: systemd would ignore the line or refuse the unit.
  UnknownSpecifier,
  /// A quote that is not closed, in any word of the command: systemd ignores the ExecStart= line
  /// or refuses the unit.
  UnbalancedQuote,
  /// A lone ";" in the command separates a second command, which a simple service cannot have.
  SeveralCommands,
  /// The command names no program: a blank line, prefixes alone, or "@" without the word that
  /// becomes argv[0].
  NoProgram,
  /// The program begins with a prefix systemd does not take there: a prefix repeated ("--",
  /// "@@"), "!" after "+", "!!" (ignored by later versions of systemd), or "|" (refused by some
  /// versions of systemd, run through a shell by others).
  UnknownPrefix,
  /// A specifier in the program other than "%%": its value decides whether systemd can run it
  /// and in which directory, which this tool cannot know.
  SpecifierInProgram,
  /// The program, as systemd unescapes it, holds a control character, a quote or a backslash
  /// (systemd refuses the unit), or is not UTF-8 as systemd counts it.
  UnsafeProgram,
  /// The program names a directory: it ends in "/", "/." or "/..".
  DirectoryProgram,
  /// The program is neither an absolute path nor a bare file name (a relative path with a
  /// slash, a component longer than 255 bytes, "." or "..").
  InvalidProgramPath,
  /// A backslash in the command begins no escape systemd knows ("\q", "\ ", "\x00", "\x4"
  /// without a second digit): systemd only warns and passes it on, backslash included.
  UnknownEscape,
  /// The program, which is also argv[0], holds what systemd's variable substitution changes in
  /// an argument ("${", "$$", or "$" at its beginning): systemd runs the program as written but
  /// substitutes argv[0], so one of them would not be as typed. With the "@" or the ":" prefix
  /// the program may hold them.
  VariableInProgram,
  /// An argument of the command is not UTF-8 as systemd counts it (a non-character such as
  /// U+FDD0): systemd could not show it.
  UnsafeArgument,
  /// systemd refuses the value as a user name or UID ("65535", "a:b", "x/y", a specifier).
  InvalidUser,
  /// The working directory holds a control character, ends in a backslash, begins or ends
  /// with a blank, or is not absolute: its line would not read back as written.
  UnsafeDirectory,
  /// No such user on this machine: systemd could only fail to start the service (217/USER).
  UnknownUser,
  /// The user's UID lies in systemd's dynamic range: it belongs to a running DynamicUser=yes
  /// unit, and systemd takes it back when that unit stops.
  DynamicUser,
  /// The name begins with ".": systemctl enable passes over it and the unit would not start at
  /// the next boot.
  HiddenName,
};

/// A field and why it cannot be written as it is meant.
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

/// Whether systemd finds `user` when it starts a service: empty (the service runs as root), or
/// a name or a numeric UID that the system's user database knows, asked through the C library
/// as systemd asks it.
bool userExists(std::string_view user);

}  // namespace unit

#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/command.h"
#include "unit/details.h"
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
  /// The program begins with a prefix systemd does not take there: repeated, "!" after "+", "!!",
  /// "|".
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
  /// No such user on this machine: systemd could only fail to start the service (217/USER).
  UnknownUser,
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

/// Whether systemd finds `user` when it starts a service: empty (the service runs as root), or
/// a name or a numeric UID that the system's user database knows, asked through the C library
/// as systemd asks it.
bool userExists(std::string_view user);

/// Why a creation was refused before anything was written or run.
struct CreateRefusal {
  enum class Reason {
    /// A field the unit file could not carry as meant, or a user that does not exist: `field`.
    Field,
    /// systemd already loads a unit of this name from another file, which the new file would
    /// replace for it (a unit shipped in /lib, an alias of another unit): `detail` is that file,
    /// or the unit it belongs to.
    NameInUse,
    /// systemctl cannot be run: `detail` says why.
    NoSystemctl,
    /// systemd could not be asked about the name: `detail` says why.
    StateUnknown,
  };
  Reason reason;
  ConfigRefusal field{};
  std::string detail;
  bool operator==(const CreateRefusal&) const = default;
};

/// What a creation did to the machine.
struct CreateOutcome {
  enum class Kind {
    /// Written, enabled and started, and still running once it had a moment to settle.
    Started,
    /// It was running: written, enabled and restarted, and the new process still runs.
    Restarted,
    /// Nothing written, nothing run: `refusal` says why.
    Refused,
    /// The unit file could not be written (`error`); nothing ran.
    WriteFailed,
    /// Written and enabled, but systemctl start (or restart) failed: `error`.
    StartFailed,
    /// Written, enabled and started, but the unit did not keep running (it failed, exited or is
    /// being restarted): `error` is systemd's account, as `unitFailure` words it.
    NotRunning,
  };
  Kind kind = Kind::Started;
  std::optional<CreateRefusal> refusal{};
  MaybeError error{};
  /// Whether the sequence ended because the user asked to quit during a call.
  bool interrupted() const { return error && error->interrupted; }
};

/// How long a started unit is watched before it counts as running.
inline constexpr std::chrono::milliseconds settleTime{1000};

/// Creates the unit of `conf` in `directory` and brings it up, checking first everything that
/// would leave the machine half-changed:
///  1. refuses what checkServiceConfig refuses, a user that does not exist, a machine without
///     systemctl, and a name that systemd already loads from another file than the one this
///     would write (nothing written, nothing run);
///  2. writes the unit file atomically (no name appears in `directory` before the text is
///     complete; a link at the target is replaced, never written through);
///  3. runs systemctl daemon-reload and enable NAME (their failures do not stop it);
///  4. brings the unit up: restart when it was running (so that the new definition takes
///     effect), else start (after reset-failed when it had failed, so that a unit in its start
///     limit starts again);
///  5. watches it for settleTime: it must be running then, with no automatic restart meanwhile.
/// Nothing is rolled back: a unit that does not stay up stays written and enabled, so that its
/// status can be read and the unit fixed. The calls go through `runner`; an interrupted call
/// ends the sequence with its error.
CreateOutcome createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                   CommandRunner& runner);

/// systemd's account of a unit that did not keep running, from the properties of systemctl show
/// (ActiveState, SubState, Result, ExecMainCode, ExecMainStatus), worded as systemctl status
/// words it: "failed (Result: exit-code), code=exited, status=203/EXEC".
std::string unitFailure(const std::map<std::string, std::string, std::less<>>& properties);

/// The properties of `systemctl show` output ("Key=Value" lines).
std::map<std::string, std::string, std::less<>> parseProperties(std::string_view text);

/// systemd's name of an exit status, as systemctl status shows it ("EXEC" for 203, "SUCCESS"
/// for 0); empty for a status without one.
std::string_view exitStatusName(int status);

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

/// Absent when the entry at `path` can be removed now: it exists, and neither the file system,
/// nor the folder's permissions or attributes (immutable, append-only), nor the entry's own
/// attributes stand in the way. Else the error that removing it would give.
MaybeError checkRemovable(const std::string& path);

/// What a removal did to the machine.
struct RemoveOutcome {
  enum class Kind {
    /// The entry is gone and systemd reloaded; a unit was stopped and disabled first, and its
    /// failed state is forgotten.
    Removed,
    /// The entry is gone, but systemctl stop failed (`error`: the stop's, with daemon-reload's
    /// appended when that failed too): the unit may still run.
    NotStopped,
    /// Nothing was done: the entry cannot be removed, or systemctl cannot be run (`error`).
    Refused,
    /// The entry could not be removed (`error`); a unit had been stopped and disabled first
    /// (`stoppedAndDisabled`).
    RemoveFailed,
    /// The entry is gone, but daemon-reload failed (`error`).
    ReloadFailed,
  };
  Kind kind = Kind::Removed;
  MaybeError error{};
  /// The running instances of a template that were stopped before it was removed.
  std::vector<std::string> stoppedInstances{};
  bool stoppedAndDisabled = false;
  /// Whether the sequence ended because the user asked to quit during a call.
  bool interrupted() const { return error && error->interrupted; }
};

/// Removes the listed entry `name` from `directory` (a link itself, never its target), after
/// checking that it can be removed and that systemctl can be run (else nothing is done):
///
///   entry                         before the removal                 after it
///   unit file, linked unit        stop NAME, disable NAME            daemon-reload, reset-failed
///   NAME template (x@.service)         stop each running instance,        daemon-reload,
///   reset-failed
///                                 disable NAME                       of each instance
///   alias, mask, not a unit name  nothing                            daemon-reload
///
/// Stop and disable may fail; the removal goes on. A stop that failed for another reason than
/// a unit that is not loaded (exit status 5) makes the outcome NotStopped. An entry of a linked
/// unit that disable already removed counts as removed. The calls go through `runner`; an
/// interrupted call ends the sequence with its error.
RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner);

}  // namespace unit

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/command.h"
#include "unit/error.h"
#include "unit/paths.h"

namespace unit {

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

/// Why a removal was refused before anything was done.
struct RemoveRefusal {
  enum class Reason {
    /// The entry cannot be removed now (it is gone, the folder is read-only, an attribute
    /// forbids it, a folder is not empty): `detail` is the error removing it would give.
    NotRemovable,
    /// systemctl cannot be run: `detail` says why.
    NoSystemctl,
  };
  Reason reason;
  std::string detail;
  bool operator==(const RemoveRefusal&) const = default;
};

/// What a removal did to the machine.
struct RemoveOutcome {
  enum class Kind {
    /// The entry is gone and systemd reloaded; a unit was stopped and disabled first, and its
    /// failed state is forgotten.
    Removed,
    /// The entry is gone, but systemctl stop failed (`error`: the stop's, with daemon-reload's
    /// appended when that failed too): the unit may still run.
    NotStopped,
    /// Nothing was done: `refusal` says why. (An interrupt of the first call ends the removal
    /// as Refused too, with `error`.)
    Refused,
    /// The entry could not be removed (`error`); a unit had been stopped and disabled first
    /// (`stoppedAndDisabled`).
    RemoveFailed,
    /// The entry is gone, but daemon-reload failed (`error`).
    ReloadFailed,
  };
  Kind kind = Kind::Removed;
  std::optional<RemoveRefusal> refusal{};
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
///   entry                     before the removal           after it
///   unit file, linked unit    stop NAME, disable NAME      daemon-reload, reset-failed NAME
///   template (x@.service)     stop each running instance,  daemon-reload, reset-failed of
///                             disable NAME                 each instance
///   alias, mask, not a unit   nothing                      daemon-reload
///   name
///
/// Stop and disable may fail; the removal goes on. A stop that failed for another reason than
/// a unit that is not loaded (exit status 5) makes the outcome NotStopped. An entry of a linked
/// unit that disable already removed counts as removed. The calls go through `runner`; an
/// interrupted call ends the sequence with its error.
RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner);

}  // namespace unit

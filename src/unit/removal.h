#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/error.h"
#include "unit/paths.h"
#include "unit/removal_checks.h"
#include "unit/runner.h"
#include "unit/systemctl.h"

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
/// what its removal does where systemd cannot be asked (a template has no Id of its own). An
/// entry that cannot be examined counts as a unit file.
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
    /// systemd did not answer a short question in time (or at all): `detail` says why.
    NotAnswering,
    /// systemd could not be asked about the unit: `detail` says why.
    StateUnknown,
    /// Units that run or are enabled would start it again once it is gone (the .path, .socket
    /// or .timer units that trigger it, those that uphold it): `units`.
    StartedByOthers,
    /// Units that run or are enabled need it: its stop would take them down, or they would
    /// fail without it (Requires=, Requisite=, BindsTo=, PartOf=, OnFailure=, OnSuccess=):
    /// `units`.
    NeededByOthers,
    /// It runs and refuses a stop by hand (RefuseManualStop=yes): `units` are those that do.
    RefusesStop,
    /// disable could not remove one of its links, or a drop-in of its own could not go:
    /// `detail` is the error removing it would give (a path in the unit folder named from
    /// there: "remove multi-user.target.wants/web.service: operation not permitted").
    PartStays,
    /// This tool runs inside the control group `detail` of a unit that would be stopped: the
    /// stop would end the tool halfway.
    ToolInside,
  };
  Reason reason;
  std::string detail{};
  std::vector<std::string> units{};
  bool operator==(const RemoveRefusal&) const = default;
};

/// What a removal did to the machine.
struct RemoveOutcome {
  enum class Kind {
    /// The entry is gone and systemd reloaded; a unit was stopped and disabled first, and its
    /// failed state is forgotten. systemd says the name is unknown and nothing of it runs.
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
    /// The entry stood over another file of the name (a packaged or runtime unit), or was a
    /// mask over one: only the entry and its own drop-ins went, nothing was stopped or
    /// disabled, and systemd loads that unit again: `answering` is what it says of it now
    /// (FragmentPath, UnitFileState, ActiveState), `activeBefore` its state before.
    Uncovered,
    /// Every step ran, but systemd's word afterwards is that something of the unit remains:
    /// the name still answers (`remaining`: its LoadState, ActiveState and SubState as systemd
    /// gives them, or the Id it resolves to), or processes are left in its control group
    /// (`leftProcesses`: KillMode=process leaves the children of the main process running).
    LeftBehind,
  };
  Kind kind = Kind::Removed;
  std::optional<RemoveRefusal> refusal{};
  MaybeError error{};
  /// The running instances of a template that were stopped before it was removed.
  std::vector<std::string> stoppedInstances{};
  bool stoppedAndDisabled = false;
  /// Uncovered: systemd's word on the name afterwards, the entry was a mask, its state before.
  Properties answering{};
  bool unmasked = false;
  std::string activeBefore{};
  /// LeftBehind: what still answers to the name, and what still runs.
  std::string remaining{};
  std::vector<LeftProcess> leftProcesses{};
  /// Whether the sequence ended because the user asked to quit during a call.
  bool interrupted() const { return error && error->interrupted; }
};

/// Removes the listed entry `name` from `directory` (a link itself, never its target) as the
/// whole unit and only it. First, with nothing changed yet: systemctl can be run, systemd
/// answers a short question, and what it says of the unit (one show; for a template, its loaded
/// instances and a show of them) allows the deletion; else it is refused (RemoveRefusal), for:
/// an entry that cannot be removed, units that run or are enabled and would start it again or
/// need it, a unit that refuses a stop by hand, a link of it that disable cannot remove, this
/// tool inside the control group of what would be stopped. Then:
///
///   entry                      steps
///   unit file, linked unit     stop NAME, disable NAME, reset-failed NAME, remove its own
///   (Id is the name)           drop-in folders and the entry, daemon-reload
///   template (x@.service)      the same, for the instances loaded from its own file
///   over a packaged or         remove its own drop-in folders and the entry, daemon-reload
///   runtime unit, or a mask    (as systemctl revert does; nothing stopped or disabled)
///   alias (another Id), not    remove the entry, daemon-reload
///   a unit name
///
/// Last, systemd is asked what became of the name (one show), and the outcome says it: unknown
/// and inactive with nothing left in the control group (Removed); the unit that answers now
/// (Uncovered); what remains (LeftBehind). A stop that failed for another reason than a unit
/// that is not loaded (exit status 5) makes the outcome NotStopped. An entry of a linked unit
/// that disable already removed counts as removed. The calls go through `runner`; an
/// interrupted call ends the sequence with its error.
RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner);
/// The same, looking for drop-in folders and units below in `places` instead of systemd's own.
RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                   CommandRunner& runner, const UnitPlaces& places);

}  // namespace unit

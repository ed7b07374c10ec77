#pragma once
// What a deletion refused, did, and found afterwards: the values it returns.

#include <optional>
#include <string>
#include <vector>

#include "unit/error.h"
#include "unit/removal_checks.h"
#include "unit/systemctl.h"

namespace unit {

/// Why a removal was refused before anything was done.
struct RemoveRefusal {
  enum class Reason {
    /// The entry cannot be removed now (it is gone, the folder is read-only, an attribute
    /// forbids it, a folder is not empty): `detail` is the error removing it would give.
    NotRemovable,
    /// systemctl cannot be run (not found, not executable, it could not be started): `detail`
    /// says why.
    NoSystemctl,
    /// systemd did not answer a short question in time: `detail` says why.
    NotAnswering,
    /// systemd could not be asked something the deletion must know (the unit, a template's
    /// instances, the units around it): `detail` says why.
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
    /// Another session of the tool is creating or deleting a unit in the folder now.
    AnotherSessionActing,
    /// A mask of the name lies below the entry (`detail`, a link to /dev/null, as `systemctl
    /// mask --runtime` makes): once the entry is gone systemd would apply it, and the unit would
    /// be left running, masked, without a file.
    MaskedBelow,
    /// `systemctl disable` would disable other units too (`units`: those its [Install] section
    /// names in Also=), which would then not start at the next boot.
    DisablesOthers,
  };
  Reason reason;
  std::string detail{};
  std::vector<std::string> units{};
  bool operator==(const RemoveRefusal&) const = default;
};

/// One step of a deletion, as the plan lists it and the outcome tells what ran.
struct RemovalStep {
  enum class Kind {
    Stop,          ///< systemctl stop `target`
    Disable,       ///< systemctl disable `target`
    Forget,        ///< systemctl reset-failed `target`
    RemoveFolder,  ///< remove the drop-in folder `target` with what it holds
    RemoveEntry,   ///< remove the entry `target` (a link itself, never what it points to)
    Reload,        ///< systemctl daemon-reload
  };
  Kind kind;
  std::string target{};
  bool operator==(const RemovalStep&) const = default;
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
    /// Nothing was done: `refusal` says why.
    Refused,
    /// The entry (or a drop-in folder of it) could not be removed (`error`); `done` says what
    /// ran before (stop and disable, for a unit).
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
    /// Every step ran, but systemd could not be asked afterwards what became of the unit:
    /// `error` says why.
    NotAskedAfter,
    /// The user asked to quit during a step: that step was ended, and nothing after it ran.
    /// `done` are the steps that ran to their end (none: nothing was done), `error` the
    /// interrupted call's.
    Interrupted,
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
  /// The steps that ran to their end, in order.
  std::vector<RemovalStep> done{};
  /// The running units whose files had changed on disk before the reload, which applied those
  /// changes too; of them, those it left unloadable (LoadState bad-setting or error).
  std::vector<std::string> reloadApplied{};
  std::vector<std::string> brokenByReload{};
  /// The units the deletion changed by their own settings (OnSuccess= of it, ...): by name.
  std::vector<std::string> noted{};
  /// Before anything else, the previous entry that a creation cut before its outcome had kept
  /// went back under its name, and systemd was reloaded.
  bool restoredPrevious = false;
  /// Before anything else, the links the enable of a creation cut before its outcome had made
  /// went, and systemd was reloaded.
  bool undidEnable = false;
  /// Whether the sequence ended because the user asked to quit during a call.
  bool interrupted() const { return kind == Kind::Interrupted; }
};

}  // namespace unit

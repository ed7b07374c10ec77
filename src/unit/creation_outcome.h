#pragma once
// What a creation refused, did and noted: the values it returns.

#include <optional>
#include <string>
#include <vector>

#include "unit/error.h"
#include "unit/unit_failure.h"
#include "unit/unit_file.h"

namespace unit {

/// A step of a creation that changed the machine.
enum class CreationStep {
  Written,   ///< the unit file written (the previous entry kept aside)
  Reloaded,  ///< systemd reloaded, the new file loaded
  PutBack,   ///< the previous entry put back (or the new file removed) and systemd reloaded
  Enabled,   ///< systemctl enable ran
  Started,   ///< systemctl start (or restart) ran
};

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
    /// systemd did not answer a short question in time: `detail` says why. Nothing was asked
    /// that could wait for it longer.
    NoAnswer,
    /// An entry of the name appeared in the unit folder after the list was read: the user never
    /// saw what the new file would replace.
    AppearedSinceListed,
    /// A directory of the name is in the unit folder: no file can be written there.
    DirectoryInTheWay,
    /// The entry the list showed has changed since it was read (or since it was checked, just
    /// before the write).
    ChangedSinceListed,
    /// Another session of the tool is creating or deleting a unit in the folder now.
    AnotherSessionActing,
    /// Starting the unit would stop `detail`, a running unit that conflicts with it.
    ConflictsWithRunning,
    /// A drop-in, `detail`, changes what the unit file says: `setting` is the key of the line
    /// it changes ("ExecStart", "User"), or empty when it leaves the unit unloadable. The file
    /// was written and loaded to see that, and then removed again (or the previous one put
    /// back) and systemd reloaded.
    DropInChanges,
  };
  Reason reason;
  ConfigRefusal field{};
  std::string detail;
  std::string setting{};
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
    /// being restarted): `failure` is what systemd said of it.
    NotRunning,
    /// Written, but systemd could not reload (`error`): the previous entry was put back (or the
    /// new file removed), so that the files say what systemd still holds. Nothing was enabled
    /// or started.
    ReloadFailed,
    /// The previous entry could not be put back (`error`) after `refusal` or a failed reload:
    /// the new file stays written, and systemd has loaded it.
    PutBackFailed,
    /// The user asked to quit during a call: it was ended, and nothing after it ran. `done`
    /// says what had been done (nothing: the machine is as it was). Cut after the write and
    /// before the outcome was decided, the previous entry stays kept beside the new file, and
    /// the next creation or deletion of the unit puts it back first.
    Interrupted,
  };
  Kind kind = Kind::Started;
  std::optional<CreateRefusal> refusal{};
  MaybeError error{};
  /// NotRunning: what systemd said of the unit that did not keep running.
  std::optional<UnitFailure> failure{};
  /// systemd's UnitFileState after `enable` when it is not "enabled": the unit will not be
  /// started at the next boot. Empty when it is enabled, or was not enabled at all.
  std::string notEnabled{};
  /// The running units whose files had changed on disk before the reload, which applied those
  /// changes too.
  std::vector<std::string> reloadApplied{};
  /// Of reloadApplied, those the reload left unloadable (LoadState bad-setting or error).
  std::vector<std::string> brokenByReload{};
  /// The steps done, in order, when the creation ended (for Interrupted above all).
  std::vector<CreationStep> done{};
  /// Before anything else, the previous entry that a creation cut before its outcome had kept
  /// went back under its name, and systemd was reloaded.
  bool restoredPrevious = false;
  /// Before anything else, the links the enable of a creation cut before its outcome had made
  /// went, and systemd was reloaded.
  bool undidEnable = false;
  /// Interrupted after the write, before the new file was accepted: the previous entry stays
  /// kept beside it, and the next creation or deletion of the unit puts it back first.
  bool previousKept = false;
  /// Interrupted after the enable, before the new file was accepted: the links it made stay
  /// noted, and the next creation or deletion of the unit removes them first.
  bool enableNoted = false;
  /// Whether the sequence ended because the user asked to quit during a call.
  bool interrupted() const { return kind == Kind::Interrupted; }
};

}  // namespace unit

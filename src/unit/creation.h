#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/command.h"
#include "unit/error.h"
#include "unit/listed_entries.h"
#include "unit/unit_failure.h"
#include "unit/unit_file.h"

namespace unit {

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
    /// The entry the list showed has changed since it was read.
    ChangedSinceListed,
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
  };
  Kind kind = Kind::Started;
  std::optional<CreateRefusal> refusal{};
  MaybeError error{};
  /// systemd's UnitFileState after `enable` when it is not "enabled": the unit will not be
  /// started at the next boot. Empty when it is enabled, or was not enabled at all.
  std::string notEnabled{};
  /// The running units whose files had changed on disk before the reload, which applied those
  /// changes too.
  std::vector<std::string> reloadApplied{};
  /// Of reloadApplied, those the reload left unloadable (LoadState bad-setting or error).
  std::vector<std::string> brokenByReload{};
  /// What systemd said of a unit that did not keep running (NotRunning).
  std::optional<UnitFailure> failure{};
  /// Whether the sequence ended because the user asked to quit during a call.
  bool interrupted() const { return error && error->interrupted; }
};

/// How long a started unit is watched before it counts as running.
inline constexpr std::chrono::milliseconds settleTime{1000};

/// Creates the unit of `conf` in `directory` and brings it up. Before anything changes it asks
/// systemd, and refuses when a step would reach what the user did not choose; a refusal leaves
/// the machine as it was:
///  1. refuses what checkServiceConfig refuses, a name beginning with "." (enable passes over
///     it), a machine without systemctl, a systemd that does not answer a short question (a
///     few seconds), a user that does not exist or lies in systemd's dynamic range;
///  2. with `listed`, what the list showed: an entry of the name that the list did not show,
///     or that changed since, is not overwritten;
///  3. refuses a name that systemd already loads from another file than the one this would
///     write, or for which a file lies in another folder of systemd's search path (a packaged
///     unit under a mask or an edited copy here); and a name whose start would stop a running
///     unit (ConflictedBy=);
///  4. notes the running units whose files changed on disk, which the reload will apply;
///  5. writes the unit file atomically, keeping the previous entry, and reloads systemd;
///  6. compares what systemd assembled with the file: a drop-in that changes a setting of it,
///     or that makes the unit conflict with a running one, is refused, and the previous entry
///     put back (or the new file removed) and systemd reloaded (the noted units that the
///     reloads left unloadable are named then too);
///  7. enables the unit and asks whether it is enabled; names the noted units the reload left
///     unloadable;
///  8. brings the unit up: restart when it was running (so that the new definition takes
///     effect), else start (after reset-failed when it had failed, so that a unit in its start
///     limit starts again), and watches it for settleTime: it must be running then, with no
///     automatic restart meanwhile.
/// A unit that does not stay up stays written and enabled, so that its status can be read and
/// the unit fixed. The calls go through `runner`; an interrupted call ends the sequence with its
/// error.
CreateOutcome createSystemdService(const ServiceConfig& conf, std::string_view directory,
                                   CommandRunner& runner, const ListedEntries* listed = nullptr);

}  // namespace unit

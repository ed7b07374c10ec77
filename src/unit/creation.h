#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "unit/command.h"
#include "unit/error.h"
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

}  // namespace unit

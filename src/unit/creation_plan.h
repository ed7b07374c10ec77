#pragma once
// The decisions of a creation before it writes anything, as pure functions: from what systemd
// holds of the name and around it to the plan (start or restart, reset first) or a refusal.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "unit/creation_outcome.h"
#include "unit/listed_entries.h"
#include "unit/systemctl.h"
#include "unit/unit_file.h"

namespace unit {

/// What systemd holds of a name before a file is written for it: who it is, where it comes
/// from, whether it runs, which units conflict with it.
inline constexpr std::string_view knownProperties =
    "Id,LoadState,FragmentPath,ActiveState,SubState,NRestarts,ConflictedBy";

/// What a creation decides from, gathered before anything is written.
struct CreationFacts {
  /// What systemd holds of the name (knownProperties).
  Properties before{};
  /// Whether the file systemd loads for the name (FragmentPath) is the entry the new file
  /// replaces: that very file, or a link there to it. A mask there is not.
  bool fragmentIsEntry = false;
  /// A file of the name in another folder of systemd's search path than the unit folder (a
  /// packaged unit under a mask or an edited copy here, a runtime copy in /run); empty if none.
  std::string otherFile{};
  /// The units that conflict with it (ConflictedBy) and run: its start would stop them.
  std::vector<std::string> conflictingRunning{};
  /// The running units whose files changed on disk: the reload applies their changes too.
  std::vector<std::string> pendingReload{};
  /// The entry at the unit's path when it was checked against the list (nothing: none): the
  /// write replaces only that one.
  std::optional<EntryStamp> entry{};
};

/// How the unit is brought up once written, loaded and enabled.
struct CreationPlan {
  /// It runs: restart, so that the new definition takes effect (a start keeps the old process).
  bool restart = false;
  /// It failed, or fails again and again: reset-failed first, start limit included, so that a
  /// corrected definition starts.
  bool resetFirst = false;
  bool operator==(const CreationPlan&) const = default;
};

/// The plan, or the refusal: a name systemd loads from another file than the one this writes
/// (a unit shipped in /lib, an alias of another unit), a file of the name elsewhere in the
/// search path, a start that would stop a running unit.
std::variant<CreationPlan, CreateRefusal> planCreation(const ServiceConfig& conf,
                                                       const CreationFacts& facts);

}  // namespace unit

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/command.h"
#include "unit/error.h"
#include "unit/paths.h"
#include "unit/removal_checks.h"
#include "unit/removal_outcome.h"
#include "unit/systemctl.h"

namespace unit {

/// Absent when the entry at `path` can be removed now: it exists, and neither the file system,
/// nor the folder's permissions or attributes (immutable, append-only), nor the entry's own
/// attributes stand in the way. Else the error that removing it would give.
MaybeError checkRemovable(const std::string& path);

/// Removes the listed entry `name` from `directory` (a link itself, never its target) as the
/// whole unit and only it. It holds the folder throughout (FolderLock: another session acting
/// on it refuses before anything), and first takes over what a creation cut before its outcome
/// left beside the entry (takeOverCut: the links its enable made gone, the previous entry back,
/// systemd reloaded; `undidEnable`, `restoredPrevious`). Then, with nothing changed yet: systemctl
/// can be run, systemd answers a short question, and what it says of the unit (one show; for a
/// template, its loaded instances and a show of them) allows the deletion; else it is refused
/// (RemoveRefusal), for: an entry that cannot be removed, units that run or are enabled and would
/// start it again or need it, a unit that refuses a stop by hand, a link of it that disable cannot
/// remove, this tool inside the control group of what would be stopped. Then:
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
/// that is already gone (disable removed it, or another session did) counts as removed. The
/// facts are gathered first, the plan decided from them alone (removal_plan.h), then its steps
/// run through `runner`: a fact that cannot be had refuses, an interrupted call ends the
/// sequence as Interrupted with the steps done so far. Cold, as the creation is.
[[gnu::cold]] RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                                 process::CommandRunner& runner);
/// The same, looking for drop-in folders and units below in `places` instead of systemd's own.
[[gnu::cold]] RemoveOutcome removeSystemdService(std::string_view name, std::string_view directory,
                                                 process::CommandRunner& runner,
                                                 const UnitPlaces& places);

}  // namespace unit

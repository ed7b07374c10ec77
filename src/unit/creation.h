#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/command.h"
#include "unit/creation_outcome.h"
#include "unit/error.h"
#include "unit/listed_entries.h"
#include "unit/unit_failure.h"
#include "unit/unit_file.h"

namespace unit {

/// How long a started unit is watched before it counts as running.
inline constexpr std::chrono::milliseconds settleTime{1000};

/// Creates the unit of `conf` in `directory` and brings it up. Before anything changes it asks
/// systemd, and refuses when a step would reach what the user did not choose; a refusal leaves
/// the machine as it was:
///  0. holds the unit folder for the whole creation (FolderLock): while another session of the
///     tool acts on it, refuses before anything;
///  1. refuses what checkServiceConfig refuses, a name beginning with "." (enable passes over
///     it), a machine without systemctl, a systemd that does not answer a short question (a
///     few seconds, asked together with systemd's search path), a user that does not exist or
///     lies in systemd's dynamic range;
///  2. takes over what a creation cut before its outcome left beside the entry (takeOverCut:
///     the links its enable made gone, the previous entry back, systemd reloaded;
///     `undidEnable`, `restoredPrevious` say so); then, with
///     `listed`, what the list showed: an entry of the name that the list did not show, or that
///     changed since, is not overwritten;
///  3. refuses a name that systemd already loads from another file than the one this would
///     write, or for which a file lies in another folder of systemd's search path (a packaged
///     unit under a mask or an edited copy here); and a name whose start would stop a running
///     unit (ConflictedBy=);
///  4. notes the running units whose files changed on disk, which the reload will apply (asked
///     with the name in 3);
///  5. writes the unit file atomically over the entry checked in 2 and only it (another
///     writer's entry there now refuses, nothing changed), keeping the previous entry until the
///     new file is accepted in 7 (an interrupt meanwhile leaves it kept);
///  6. judges the drop-ins of the unit's own folders, from which enable reads [Install] too (one
///     off the short list refuses, the previous entry put back, nothing loaded); notes the links
///     enable will make (EnableLinks), enables the file without a reload of its own and reloads
///     systemd once, which loads the file and its links together;
///  7. compares what systemd assembled with the file: a drop-in that changes a setting of it,
///     or that makes the unit conflict with a running one, is refused, the links the enable made
///     removed, the previous entry put back (or the new file removed) and systemd reloaded (the
///     noted units that the reloads left unloadable are named then too); asks in the same call
///     whether the unit is enabled and which noted units the reload left unloadable;
///  8. brings the unit up: restart when it was running (so that the new definition takes
///     effect), else start (after reset-failed when it had failed, so that a unit in its start
///     limit starts again), and watches it for settleTime: it must be running then, with no
///     automatic restart meanwhile.
/// A unit that does not stay up stays written and enabled, so that its status can be read and
/// the unit fixed. The calls go through `runner`; an interrupted call ends the sequence with its
/// error. Cold: start-up never runs it, so its code (and what only it calls) is kept apart from
/// the code start-up touches.
[[gnu::cold]] CreateOutcome createSystemdService(const ServiceConfig& conf,
                                                 std::string_view directory,
                                                 process::CommandRunner& runner,
                                                 const ListedEntries* listed = nullptr);

}  // namespace unit

#pragma once
// What a creation cut before its outcome was decided left beside a unit's entry, taken over by
// the next action on that unit before it does anything else.

#include <optional>
#include <string>

#include "process/command.h"
#include "unit/error.h"
#include "unit/listed_entries.h"

namespace unit {

/// What became of a cut's leftovers.
struct TakenOver {
  /// The previous entry a cut creation had kept went back under its name, and systemd was
  /// asked to reload (error says when that failed or was interrupted).
  bool restoredPrevious = false;
  /// The entry as it is once put back: the tool's own act, not another writer's.
  std::optional<EntryStamp> restored{};
  /// A name that could not be put back or removed, or the reload's error.
  MaybeError error{};
};

/// Takes over what a cut creation left beside the entry at `path` (takeOverLeftEntry), and has
/// systemd reload when the previous entry went back, so that it holds what the files say. Only
/// while this session holds the folder (FolderLock).
TakenOver takeOverCut(const std::string& path, process::CommandRunner& runner);

}  // namespace unit

#pragma once
// What a creation cut before its outcome was decided left beside a unit's entry, taken over by
// the next action on that unit before it does anything else.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  /// The links an enable had made for the cut creation's new file went.
  bool removedLinks = false;
  /// A name that could not be put back or removed, or the reload's error.
  MaybeError error{};
};

/// The suffix of the hidden name beside an entry that notes the links an enable made for a new
/// file not yet accepted.
inline constexpr std::string_view linksSuffix = ".tolvane-links";

/// The links `systemctl enable` makes for a new unit file before systemd has loaded it and what
/// it assembled is accepted, noted beside the entry at `path` (hiddenNameBeside(path,
/// linksSuffix)) before the enable runs: a creation refused afterwards removes them with the new
/// file, and when a cut comes first the next action on the unit removes them (takeOverCut), so
/// that a file not accepted is never left enabled. Only links that are not there yet are noted:
/// the previous entry's stay as they are.
class EnableLinks {
 public:
  explicit EnableLinks(std::string path) : path_(std::move(path)) {}

  /// Notes those of `links` that are not there, flushed to disk; nothing is noted when all
  /// are there.
  MaybeError note(const std::vector<std::string>& links);
  /// The new file stands: the links stay, the note goes.
  void keep();
  /// Removes the noted links that lead to the entry (never another's), then the note.
  MaybeError undo();

 private:
  std::string path_;
  bool noted_ = false;
};

/// Removes the links noted beside the entry at `path` (EnableLinks) that lead to it, then the
/// note; `removed` says whether a link went.
MaybeError undoNotedLinks(const std::string& path, bool& removed);

/// Takes over what a cut creation left beside the entry at `path`: the links its enable made
/// (undoNotedLinks), then the previous entry (takeOverLeftEntry); has systemd reload when either
/// changed anything, so that it holds what the files say. Only
/// while this session holds the folder (FolderLock).
TakenOver takeOverCut(const std::string& path, process::CommandRunner& runner);

}  // namespace unit

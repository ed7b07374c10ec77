#pragma once
// The decisions of a deletion, as pure functions: from the facts gathered before anything (what
// the file system and systemd say of the entry, the unit and the units around it) to a plan of
// steps or a refusal; and from systemd's word afterwards to the outcome. Nothing here runs a
// program or touches a file.

#include <string>
#include <variant>
#include <vector>

#include "unit/dependency_types.h"
#include "unit/error.h"
#include "unit/removal_checks.h"
#include "unit/removal_outcome.h"
#include "unit/rules.h"
#include "unit/systemctl.h"

namespace unit {

/// What a deletion asks of the unit (and of each instance of a template) before it acts, in one
/// show: who it is, where it comes from, whether it runs and can be stopped, and the units on
/// the other side of its dependencies (from TriggeredBy on: dependencyQuestion(), the table of
/// dependency types, which a test holds it to).
inline constexpr std::string_view removalQuestion =
    "Id,LoadState,ActiveState,SubState,UnitFileState,FragmentPath,ControlGroup,CanStop,"
    "RefuseManualStop,TriggeredBy,UpheldBy,RequiredBy,RequisiteOf,BoundBy,ConsistsOf,"
    "OnFailureOf,OnSuccessOf,PropagatesStopTo,SliceOf,OnSuccess,Upholds,JoinsNamespaceOf";
/// What is asked of a socket that may spawn instances of a template (Accept=yes): who it is,
/// whether it accepts, whether it listens or is enabled.
inline constexpr std::string_view spawningSocketQuestion =
    "Id,LoadState,Accept,ActiveState,SubState,UnitFileState";
/// What it asks of the units that start or need it: whether they run or start at boot.
inline constexpr std::string_view holderQuestion = "Id,ActiveState,UnitFileState";
/// What it asks after its last step: what answers to the name now.
inline constexpr std::string_view outcomeQuestion =
    "Id,LoadState,ActiveState,SubState,FragmentPath,UnitFileState";

/// What the file system says of the entry and what lies around it, before anything changes.
struct EntryFacts {
  /// The error removing the entry would give now (it is gone, the folder is read-only, an
  /// attribute forbids it, a folder is not empty); absent when it can go.
  MaybeError notRemovable{};
  /// The entry is a symbolic link: `linkTarget` is where it points ("/dev/null" for a mask).
  bool isLink = false;
  std::string linkTarget{};
  /// The first file of the name in the folders below the unit folder (a packaged or runtime
  /// unit; for an instance, else the first of its template's name), which systemd loads once
  /// the entry is gone; empty when there is none.
  std::string below{};
  /// `below` is a link to /dev/null (a mask, as `systemctl mask --runtime` makes in /run): no
  /// unit that takes over, but a mask that systemd applies once the entry is gone.
  bool belowIsMask = false;
  /// The unit's own drop-in folders (NAME.d in the places systemctl revert cleans), and the
  /// error removing the first that cannot go would give.
  std::vector<std::string> dropInFolders{};
  MaybeError dropInBlocked{};
  /// The unit's links in the .wants, .requires and .upholds folders of the unit folder, which
  /// disable removes, and the error removing the first that cannot go would give.
  std::vector<std::string> enablementLinks{};
  MaybeError linkBlocked{};
  /// The units other than this one whose links `systemctl disable` would remove too (the units
  /// of its [Install] section's Also=), or why that is not known.
  std::vector<std::string> disablesOthers{};
  MaybeError disableReachUnknown{};
  /// This tool's own control group.
  std::string ownControlGroup{};
  bool operator==(const EntryFacts&) const = default;
};

/// Everything a deletion decides from, gathered before anything changes.
struct RemovalFacts {
  /// The listed entry's name, and its path in the unit folder.
  std::string name;
  std::string path;
  ServiceNameKind nameKind = ServiceNameKind::NotAService;
  EntryFacts entry{};
  /// What systemd says of the unit (removalQuestion), for a plain unit or an instance.
  Properties unit{};
  /// For a template: what systemd says of each of its loaded instances (removalQuestion).
  std::vector<Properties> instances{};
  /// What systemd says of the units that start or need it (holderQuestion).
  std::vector<Properties> holders{};
  /// The running units whose files changed on disk since systemd loaded them: the deletion's
  /// reload applies their changes too.
  std::vector<std::string> pendingReload{};
  /// For a template: what systemd says of the sockets that may spawn its instances
  /// (spawningSocketQuestion): an Accept=yes socket named after it.
  std::vector<Properties> sockets{};
};

/// What the entry is, and so what its deletion takes.
enum class EntryKind {
  /// A unit of its own here (a file, or a link to a file of the same name elsewhere): stopped,
  /// disabled, its failed state forgotten, its drop-in folders and the entry removed.
  Unit,
  /// A template: the same, for the instances systemd loads from its file.
  Template,
  /// The entry stands over a file of the name below (a packaged or runtime unit), or masks
  /// one: only the entry and its own drop-in folders go, as systemctl revert takes them, and
  /// systemd loads that unit again. Nothing is stopped or disabled.
  OverAnother,
  /// A mask with nothing beneath it: the entry and its own drop-in folders.
  Mask,
  /// An alias (systemd loads another unit by the name), or a name that is no service's: only
  /// the entry, since stop and disable would act on the unit it names, or on a pattern.
  Alias,
};

/// Whether the entry is a mask: a link to /dev/null.
bool isMaskEntry(const EntryFacts& entry);

/// The entry's kind, from the facts; for a template, which systemd cannot be asked about,
/// from the entry's link.
EntryKind entryKind(const RemovalFacts& facts);

/// The units whose state the deletion must know before it decides: those that would start it
/// again or need it (for a unit or the instances of a template; each once, none of its own).
std::vector<std::string> holderNames(const RemovalFacts& facts);

/// The units a template's deletion stops: the loaded instances systemd loads from its file.
std::vector<Properties> ownInstances(const RemovalFacts& facts);

/// What a deletion does, in order, once every check passed.
struct RemovalPlan {
  EntryKind kind = EntryKind::Unit;
  std::vector<RemovalStep> steps{};
  /// The units asked afterwards what became of them (none for a name that is no service's).
  std::vector<std::string> askAfter{};
  /// The control groups of the stopped units, looked at afterwards for what is left in them.
  std::vector<std::string> controlGroups{};
  /// The units the deletion changes by their own settings, without a refusal (OnSuccess=, a
  /// unit that joins its namespace, ...): named in the outcome.
  std::vector<NotedUnit> noted{};
  /// OverAnother and Mask: systemd's ActiveState of the name before, and whether it was masked.
  std::string activeBefore{};
  bool unmasked = false;
  bool operator==(const RemovalPlan&) const = default;
};

/// The plan for the facts, or the refusal: an entry that cannot be removed, a mask below it
/// (systemd would apply it to the running unit once the entry is gone), units that run or
/// are enabled and would start it again or need it, a running unit that refuses a stop by hand,
/// a drop-in folder or a link of it that cannot go, this tool inside the control group of what
/// would be stopped.
std::variant<RemovalPlan, RemoveRefusal> planRemoval(const RemovalFacts& facts);

/// The outcome of a plan whose every step ran, from systemd's word on `after` (the units of
/// plan.askAfter, outcomeQuestion) and the processes left in the control groups: the name is
/// unknown and nothing of it runs (Removed), the unit below answers (Uncovered), or something
/// remains (LeftBehind). `done` are the steps that ran.
RemoveOutcome judgeRemoval(const RemovalFacts& facts, const RemovalPlan& plan,
                           const std::vector<Properties>& after,
                           std::vector<LeftProcess> leftProcesses, std::vector<RemovalStep> done);

}  // namespace unit

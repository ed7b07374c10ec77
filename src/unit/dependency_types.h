#pragma once
// Every dependency type systemd has, seen from the unit that is deleted: what `systemctl show`
// prints on it naming the units on the other side, what its deletion (stop, disable, the file
// removed, a reload) does to them, and whether the deletion refuses, names them or lets them be.
// systemd's own table (unit_dependency_table, its atoms and the inverse of each type) is the
// source: one row a type, so that a type systemd has cannot be left out by accident.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unit/systemctl.h"

namespace unit {

/// What a deletion does about the units on the other side of a dependency.
enum class DependencyDecision {
  /// Refused while such a unit runs or is enabled, naming it.
  Refuse,
  /// Done, and the unit is named: the deletion changes it, by the unit's own settings.
  Note,
  /// Nothing to say: the deletion leaves it as it is, or changes only what it asked for.
  Ignore,
};

/// Why a Refuse row refuses.
enum class DependencyHold {
  None,
  /// The unit on the other side would start the deleted unit again.
  StartsIt,
  /// It would be stopped with the deleted unit, or fail without it.
  NeedsIt,
};

/// One dependency type, on the deleted unit's side.
struct DependencyType {
  /// systemd's name of the type as the deleted unit holds it ("RequiredBy").
  std::string_view type;
  /// The property `systemctl show` prints for it on the deleted unit; empty when it prints none.
  std::string_view shown;
  /// The type the unit on the other side holds ("Requires"): what its file (or systemd) says.
  std::string_view inverse;
  /// What deleting this unit does to the unit on the other side.
  std::string_view effect;
  DependencyDecision decision = DependencyDecision::Ignore;
  DependencyHold hold = DependencyHold::None;
  /// The folder suffix of an enablement link through which the unit on the other side holds
  /// this one (".requires" for RequiredBy): a hold through one of the deleted unit's own links
  /// goes with its disable. Empty for a type no link makes.
  std::string_view linkSuffix;
  /// Why the decision.
  std::string_view why;
  /// How systemd 252, 257 and 262 differ for this type; empty when they do not.
  std::string_view versions;
};

/// The table: every dependency type of systemd, the rows that refuse first, then those that
/// note, then those that are let be.
std::span<const DependencyType> dependencyTypes();

/// The properties a deletion asks of the unit for its dependencies ("TriggeredBy,UpheldBy,..."):
/// those of the rows that refuse or note, in the table's order.
std::string dependencyQuestion();

/// A unit the deletion changes without refusing, and the type through which it does.
struct NotedUnit {
  std::string unit;
  std::string_view type;
  bool operator==(const NotedUnit&) const = default;
};

/// The units on the other side of the deleted unit's dependencies, by decision.
struct DependentUnits {
  /// They would start it again (Refuse, StartsIt).
  std::vector<std::string> starters;
  /// They would be stopped with it or fail without it (Refuse, NeedsIt).
  std::vector<std::string> needers;
  /// The deletion changes them (Note).
  std::vector<NotedUnit> noted;
  bool operator==(const DependentUnits&) const = default;
};

/// The units named by `unit`'s dependency properties (as `systemctl show` printed them with
/// dependencyQuestion), by the table's decisions, each once, in the table's order. The unit
/// itself is none of them (OnFailure= may name the unit's own name). A hold through one of
/// `ownLinks` (the unit's enablement links, which disable removes: H.requires/NAME,
/// H.upholds/NAME) is none either.
DependentUnits dependentUnits(const Properties& unit,
                              const std::vector<std::string>& ownLinks = {});

/// Those of `names` that count for a refusal, from what `systemctl show` said of them (Id,
/// ActiveState, UnitFileState): they run, or they are enabled. In the order of `names`.
std::vector<std::string> unitsThatCount(const std::vector<std::string>& names,
                                        const std::vector<Properties>& shown);

}  // namespace unit

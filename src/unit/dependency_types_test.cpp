/*
 * Checks the dependency table itself, then the functions that apply it to one unit. Nothing is
 * asked of systemd: hand-written property maps take the place of what systemctl prints, so each
 * result depends on the table and the sorting code alone. The first two tests fix the rows and the
 * property list built from them. The later ones push cases through dependentUnits, which sorts
 * names into starters, needers and noted units, and finally through unitsThatCount, which narrows
 * a list of names to those that may refuse a deletion.
 */
#include "unit/dependency_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "unit/removal_plan.h"

namespace unit {
namespace {

// Finds the first row of that type, or null when there is none. The pointer is to an element of
// the table, not of the span the loop walks, so it stays usable after the span is gone.
const DependencyType* row(std::string_view type) {
  for (const DependencyType& candidate : dependencyTypes()) {
    if (candidate.type == type) return &candidate;
  }
  return nullptr;
}

// systemd's unit_dependency_table (src/basic/unit-def.c), in its order, with the inverse that
// unit_add_dependency gives each (src/core/unit.c).
TEST(DependencyTypes, TheTableHasEveryTypeOfSystemdOnceWithItsInverse) {
  // A second list written out by hand, so that a row dropped or misspelled in the table has
  // something to differ from. Its order is not compared. JoinsNamespaceOf is the one type that is
  // its own inverse.
  const struct {
    std::string_view type;
    std::string_view inverse;
  } systemd[] = {
      {.type = "Requires", .inverse = "RequiredBy"},
      {.type = "Requisite", .inverse = "RequisiteOf"},
      {.type = "Wants", .inverse = "WantedBy"},
      {.type = "BindsTo", .inverse = "BoundBy"},
      {.type = "PartOf", .inverse = "ConsistsOf"},
      {.type = "Upholds", .inverse = "UpheldBy"},
      {.type = "RequiredBy", .inverse = "Requires"},
      {.type = "RequisiteOf", .inverse = "Requisite"},
      {.type = "WantedBy", .inverse = "Wants"},
      {.type = "BoundBy", .inverse = "BindsTo"},
      {.type = "UpheldBy", .inverse = "Upholds"},
      {.type = "ConsistsOf", .inverse = "PartOf"},
      {.type = "Conflicts", .inverse = "ConflictedBy"},
      {.type = "ConflictedBy", .inverse = "Conflicts"},
      {.type = "Before", .inverse = "After"},
      {.type = "After", .inverse = "Before"},
      {.type = "OnSuccess", .inverse = "OnSuccessOf"},
      {.type = "OnSuccessOf", .inverse = "OnSuccess"},
      {.type = "OnFailure", .inverse = "OnFailureOf"},
      {.type = "OnFailureOf", .inverse = "OnFailure"},
      {.type = "Triggers", .inverse = "TriggeredBy"},
      {.type = "TriggeredBy", .inverse = "Triggers"},
      {.type = "PropagatesReloadTo", .inverse = "ReloadPropagatedFrom"},
      {.type = "ReloadPropagatedFrom", .inverse = "PropagatesReloadTo"},
      {.type = "PropagatesStopTo", .inverse = "StopPropagatedFrom"},
      {.type = "StopPropagatedFrom", .inverse = "PropagatesStopTo"},
      {.type = "JoinsNamespaceOf", .inverse = "JoinsNamespaceOf"},
      {.type = "References", .inverse = "ReferencedBy"},
      {.type = "ReferencedBy", .inverse = "References"},
      {.type = "InSlice", .inverse = "SliceOf"},
      {.type = "SliceOf", .inverse = "InSlice"},
  };
  // Together with the count of one per name below, equal sizes leave no room for a row this list
  // lacks: 31 distinct names, each found once, use up all 31 rows.
  ASSERT_EQ(dependencyTypes().size(), std::size(systemd));
  for (const auto& type : systemd) {
    SCOPED_TRACE(type.type);
    // Counted rather than looked up with row(), which stops at the first match and would hide a
    // duplicate. The begin and end come from two separate calls, which works only while both spans
    // view the same storage.
    const auto rows =
        std::count_if(dependencyTypes().begin(), dependencyTypes().end(),
                      [&type](const DependencyType& r) { return r.type == type.type; });
    EXPECT_EQ(rows, 1);
    const DependencyType* found = row(type.type);
    // Ends the test here when the row is absent, since the lines below dereference the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->inverse, type.inverse);
    EXPECT_FALSE(found->effect.empty());
    EXPECT_FALSE(found->why.empty());
    // A refusal says whether the other unit starts this one or needs it; nothing else does.
    EXPECT_EQ(found->decision == DependencyDecision::Refuse, found->hold != DependencyHold::None);
  }
}

// The exact string fixes the order of the properties as well as which are asked. Moving a row
// among those that refuse or note fails here even if its decision stays the same, and so does a
// row that starts or stops being ignored.
TEST(DependencyTypes, TheQuestionAsksWhatRefusesOrIsNotedAndNothingElse) {
  // What the deletion asked before, first; then what it had not asked.
  EXPECT_EQ(dependencyQuestion(),
            "TriggeredBy,UpheldBy,RequiredBy,RequisiteOf,BoundBy,ConsistsOf,OnFailureOf,"
            "OnSuccessOf,PropagatesStopTo,SliceOf,OnSuccess,Upholds,JoinsNamespaceOf");
  // The deletion's question asks them all, after what it asks of the unit itself.
  EXPECT_TRUE(removalQuestion.ends_with(",RefuseManualStop," + dependencyQuestion()))
      << removalQuestion;
  // Those systemctl show does not print are never asked: it would print nothing for them.
  for (const DependencyType& type : dependencyTypes()) {
    // Units are found through the printed property, so a row without one could refuse or note in
    // the table and yet never find a unit.
    if (type.shown.empty()) {
      EXPECT_EQ(type.decision, DependencyDecision::Ignore) << type.type;
    }
  }
}

/// A unit as systemctl show prints the deleted unit, with its own enablement links, and the
/// units on the other side the table's decisions find.
struct SortCase {
  // Names the case in a failure message; it plays no part in the sorting.
  std::string_view what;
  // Each value is the raw text of one property, with several units in one string separated by
  // blanks. Id tells dependentUnits which name is the unit's own.
  Properties unit;
  // Full link paths. The folder name carries both the holding unit and the kind of hold, as in
  // multi-user.target.requires.
  std::vector<std::string> ownLinks;
  DependentUnits expected;
};

// Compares the three lists one by one, so that a failure shows which of them differs. They are
// vectors, so order counts too.
void expectSorted(const SortCase& c) {
  SCOPED_TRACE(c.what);
  const DependentUnits found = dependentUnits(c.unit, c.ownLinks);
  EXPECT_EQ(found.starters, c.expected.starters);
  EXPECT_EQ(found.needers, c.expected.needers);
  EXPECT_EQ(found.noted, c.expected.noted);
}

// Cases from systemd.unit(5): each unit as systemctl show prints the deleted unit X.
TEST(DependencyTypes, TheUnitsThatStartOrNeedItAreTheOtherSide) {
  // In the last case six properties give five needers: req.service comes from RequiredBy and again
  // from RequisiteOf, and is kept once, at its first place. In the second, the units of
  // TriggeredBy come before the one of UpheldBy, as in the table.
  const SortCase cases[] = {
      {.what = "StopPropagatedFrom=r3-db.service in r3-app: stopping r3-db stops r3-app",
       .unit = {{"Id", "r3-db.service"}, {"PropagatesStopTo", "r3-app.service"}},
       .ownLinks = {},
       .expected = {.starters = {}, .needers = {"r3-app.service"}, .noted = {}}},
      {.what = "a socket and a timer trigger it, a target upholds it",
       .unit = {{"Id", "a.service"},
                {"TriggeredBy", "a.socket a.timer"},
                {"UpheldBy", "keep.target"}},
       .ownLinks = {},
       .expected = {.starters = {"a.socket", "a.timer", "keep.target"},
                    .needers = {},
                    .noted = {}}},
      {.what = "Requires=, Requisite=, BindsTo=, PartOf=, OnFailure=, OnSuccess= on it",
       .unit = {{"Id", "e.service"},
                {"RequiredBy", "req.service"},
                {"RequisiteOf", "req.service"},
                {"BoundBy", "b.service"},
                {"ConsistsOf", "p.service"},
                {"OnFailureOf", "f.service"},
                {"OnSuccessOf", "s.service"}},
       .ownLinks = {},
       .expected = {.starters = {},
                    .needers = {"req.service", "b.service", "p.service", "f.service", "s.service"},
                    .noted = {}}},
  };
  for (const SortCase& c : cases) expectSorted(c);
}

// What the unit itself sets can be noted but never refuses, and each noted unit carries the type
// it was found through. The second case holds only properties that dependencyQuestion leaves out,
// so dependentUnits must pass over them even when they are present. The third names the unit
// itself under a refusing type and a noting one, and both are dropped.
TEST(DependencyTypes, ItsOwnDependenciesAndTheWeakOnesAreNoOtherSide) {
  const SortCase cases[] = {
      {.what = "its own OnSuccess=, Upholds=, JoinsNamespaceOf=",
       .unit = {{"Id", "x.service"},
                {"OnSuccess", "next.service"},
                {"Upholds", "kept.service"},
                {"JoinsNamespaceOf", "ns.service"}},
       .ownLinks = {},
       .expected = {.starters = {},
                    .needers = {},
                    .noted = {{"next.service", "OnSuccess"},
                              {"kept.service", "Upholds"},
                              {"ns.service", "JoinsNamespaceOf"}}}},
      {.what = "wanted, ordered, in conflict, in a slice, its own needs: none counts",
       .unit = {{"Id", "w.service"},
                {"WantedBy", "multi-user.target"},
                {"Wants", "network-online.target"},
                {"Requires", "db.service"},
                {"After", "db.service"},
                {"Before", "multi-user.target"},
                {"Conflicts", "shutdown.target"},
                {"ConflictedBy", "other.service"},
                {"StopPropagatedFrom", "up.service"},
                {"ReloadPropagatedFrom", "up.service"},
                {"PartOf", "group.target"},
                {"OnFailure", "notify.service"},
                {"Slice", "system.slice"}},
       .ownLinks = {},
       .expected = {}},
      {.what = "OnFailure= of its own name is no other unit",
       .unit = {{"Id", "self.service"},
                {"OnFailureOf", "self.service"},
                {"OnSuccess", "self.service"}},
       .ownLinks = {},
       .expected = {}},
  };
  for (const SortCase& c : cases) expectSorted(c);
}

// In the first case the quotes go and the doubled backslash becomes one, but \x2d stays as it is,
// because that escape is part of the unit's name. In the second, the .requires link cancels
// multi-user.target under RequiredBy, and the .upholds link cancels keeper.target. No link makes a
// BoundBy, so multi-user.target still counts through that property, and therefore comes after
// app.service.
TEST(DependencyTypes, NamesAndItsOwnEnablementLinksAreReadAsSystemdDoes) {
  const SortCase cases[] = {
      {.what = "a name that needs quoting comes back as systemd names it",
       .unit = {{"Id", "q.service"}, {"RequiredBy", R"("a\\x2db.service" plain.service)"}},
       .ownLinks = {},
       .expected = {.starters = {},
                    .needers = {R"(a\x2db.service)", "plain.service"},
                    .noted = {}}},
      {.what = "a hold through its own enablement link goes with the disable",
       .unit = {{"Id", "web.service"},
                {"RequiredBy", "multi-user.target app.service"},
                {"UpheldBy", "keeper.target"},
                {"BoundBy", "multi-user.target"}},
       .ownLinks = {"/etc/systemd/system/multi-user.target.requires/web.service",
                    "/etc/systemd/system/keeper.target.upholds/web.service"},
       .expected = {.starters = {}, .needers = {"app.service", "multi-user.target"}, .noted = {}}},
  };
  for (const SortCase& c : cases) expectSorted(c);
}

// Being active or being enabled is enough by itself: run.service is static but active,
// boot.service is inactive but enabled. A failed unit is not running, and static is not enabled,
// so failed.service drops out. A name with no entry in the answers, unknown.service, does not
// count either. The result follows the names asked for, so boot.service comes first although
// run.service leads the answers.
TEST(DependencyTypes, OnlyUnitsThatRunOrAreEnabledCount) {
  const std::vector<Properties> shown = {
      {{"Id", "run.service"}, {"ActiveState", "active"}, {"UnitFileState", "static"}},
      {{"Id", "boot.service"}, {"ActiveState", "inactive"}, {"UnitFileState", "enabled"}},
      {{"Id", "idle.service"}, {"ActiveState", "inactive"}, {"UnitFileState", "disabled"}},
      {{"Id", "failed.service"}, {"ActiveState", "failed"}, {"UnitFileState", "static"}},
  };
  EXPECT_EQ(unitsThatCount({"idle.service", "boot.service", "unknown.service", "run.service",
                            "failed.service"},
                           shown),
            (std::vector<std::string>{"boot.service", "run.service"}));
  // Answers about units nobody named add nothing.
  EXPECT_TRUE(unitsThatCount({}, shown).empty());
}

}  // namespace
}  // namespace unit

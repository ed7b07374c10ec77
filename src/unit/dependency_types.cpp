/*
 * Decides from one table what the deletion of a unit means for the units around it, and sorts
 * those units by that decision. dependencyQuestion turns the table into the list of properties to
 * ask systemd for, and dependentUnits reads the answer with the same row filter, so the two must
 * change together. The units it finds are split into those that start the deleted unit again,
 * those that need it, and those merely noted. unitsThatCount then narrows a list of names to the
 * units that are active or enabled, given their own properties.
 */
#include "unit/dependency_types.h"

#include <algorithm>
#include <array>

#include "unit/removal_checks.h"

namespace unit {

namespace {

using Decision = DependencyDecision;
using Hold = DependencyHold;

// X is the deleted unit, Y a unit on the other side. The atoms named are those of systemd's
// unit-dependency-atom.c for the type X holds; the stop is what `systemctl stop X` does with
// Y running (tried on 252, 257 and 262 where a row says so).
constexpr std::array<DependencyType, 31> table = {{
    // ---- Refused: Y would start X again ----
    {.type = "TriggeredBy",
     .shown = "TriggeredBy",
     .inverse = "Triggers",
     .effect = "Y (a socket, path, timer or automount) starts X on its next event; with X "
               "gone, that start fails (a socket fails with it on 252)",
     .decision = Decision::Refuse,
     .hold = Hold::StartsIt,
     .linkSuffix = {},
     .why = "X would start again between its stop and the removal of its file",
     .versions = {}},
    {.type = "UpheldBy",
     .shown = "UpheldBy",
     .inverse = "Upholds",
     .effect = "Y starts X again at once after the stop (tried on 252, 257 and 262)",
     .decision = Decision::Refuse,
     .hold = Hold::StartsIt,
     .linkSuffix = ".upholds",
     .why = "X comes back as soon as it is stopped; a hold through X's own Y.upholds/X link "
            "(UpheldBy= in X's [Install]) goes with the disable",
     .versions = {}},
    // ---- Refused: Y is stopped with X or fails without it ----
    {.type = "RequiredBy",
     .shown = "RequiredBy",
     .inverse = "Requires",
     .effect = "Y is stopped with X (PROPAGATE_STOP) and fails to start without X",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = ".requires",
     .why = "another unit would go down with X; a hold through X's own Y.requires/X link "
            "(RequiredBy= in X's [Install]) goes with the disable",
     .versions = {}},
    {.type = "RequisiteOf",
     .shown = "RequisiteOf",
     .inverse = "Requisite",
     .effect = "Y is stopped with X (PROPAGATE_STOP) and its start fails while X is inactive",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = {},
     .why = "another unit would go down with X and could not start again",
     .versions = {}},
    {.type = "BoundBy",
     .shown = "BoundBy",
     .inverse = "BindsTo",
     .effect = "Y is stopped with X (RETROACTIVE_STOP_ON_STOP) and cannot be active without it",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = {},
     .why = "another unit would go down with X",
     .versions = {}},
    {.type = "ConsistsOf",
     .shown = "ConsistsOf",
     .inverse = "PartOf",
     .effect = "Y is stopped with X (PROPAGATE_STOP)",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = {},
     .why = "another unit would go down with X",
     .versions = {}},
    {.type = "OnFailureOf",
     .shown = "OnFailureOf",
     .inverse = "OnFailure",
     .effect = "Y's failure no longer starts X: its failure handling is lost",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = {},
     .why = "another unit counts on X to handle its failure",
     .versions = {}},
    {.type = "OnSuccessOf",
     .shown = "OnSuccessOf",
     .inverse = "OnSuccess",
     .effect = "Y's clean end no longer starts X: what follows it is lost",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = {},
     .why = "another unit counts on X to follow its success",
     .versions = {}},
    {.type = "PropagatesStopTo",
     .shown = "PropagatesStopTo",
     .inverse = "StopPropagatedFrom",
     .effect = "Y is stopped with X (RETROACTIVE_STOP_ON_STOP, PROPAGATE_STOP_GRACEFUL; tried: "
               "StopPropagatedFrom=X in Y, both running, stop X leaves Y inactive)",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = {},
     .why = "another unit would go down with X",
     .versions = {}},
    {.type = "SliceOf",
     .shown = "SliceOf",
     .inverse = "InSlice",
     .effect = "X is a slice: every unit in it is stopped with it",
     .decision = Decision::Refuse,
     .hold = Hold::NeedsIt,
     .linkSuffix = {},
     .why = "the units in a slice go down with it (a service has none)",
     .versions = {}},
    // ---- Noted: the deletion changes Y by X's own settings ----
    {.type = "OnSuccess",
     .shown = "OnSuccess",
     .inverse = "OnSuccessOf",
     .effect = "the stop of X is a clean end: Y is started (tried on 252, 257 and 262)",
     .decision = Decision::Note,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "X's own setting starts another unit as it stops; the deletion says so",
     .versions = {}},
    {.type = "Upholds",
     .shown = "Upholds",
     .inverse = "UpheldBy",
     .effect = "Y keeps running but is no longer started again when it stops",
     .decision = Decision::Note,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "another unit loses the unit that kept it up",
     .versions = {}},
    {.type = "JoinsNamespaceOf",
     .shown = "JoinsNamespaceOf",
     .inverse = "JoinsNamespaceOf",
     .effect = "a running Y keeps the namespaces it shares (tried: it stays active); its next "
               "start gets a /tmp and network of its own",
     .decision = Decision::Note,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "another unit stops sharing X's namespaces at its next start",
     .versions = "252 prints it only on the unit that joins (the joined one says "
                 "JoinsNamespaceOf=); 257 and 262 print it on both"},
    // ---- Let be ----
    {.type = "Requires",
     .shown = "Requires",
     .inverse = "RequiredBy",
     .effect = "Y keeps running (one with StopWhenUnneeded=yes stops once nothing needs it)",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "X's own needs: nothing of Y depends on X",
     .versions = {}},
    {.type = "Requisite",
     .shown = "Requisite",
     .inverse = "RequisiteOf",
     .effect = "Y keeps running (as for Requires)",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "X's own needs",
     .versions = {}},
    {.type = "Wants",
     .shown = "Wants",
     .inverse = "WantedBy",
     .effect = "Y keeps running (as for Requires)",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "X's own wishes",
     .versions = {}},
    {.type = "BindsTo",
     .shown = "BindsTo",
     .inverse = "BoundBy",
     .effect = "Y keeps running (as for Requires)",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "X is bound to Y, not Y to X",
     .versions = {}},
    {.type = "PartOf",
     .shown = "PartOf",
     .inverse = "ConsistsOf",
     .effect = "none: Y's stop would stop X, not the other way",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "the propagation runs from Y to X",
     .versions = {}},
    {.type = "WantedBy",
     .shown = "WantedBy",
     .inverse = "Wants",
     .effect = "Y keeps running and starts without X (a wanted unit that is missing is no "
               "failure); X's own Y.wants/X link goes with the disable",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = ".wants",
     .why = "wanting is weak",
     .versions = {}},
    {.type = "Conflicts",
     .shown = "Conflicts",
     .inverse = "ConflictedBy",
     .effect = "none: a stop starts nothing; Y may start freely afterwards",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "a conflict only ever stops one unit for the start of the other",
     .versions = {}},
    {.type = "ConflictedBy",
     .shown = "ConflictedBy",
     .inverse = "Conflicts",
     .effect = "none (as for Conflicts)",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "a conflict only ever stops one unit for the start of the other",
     .versions = {}},
    {.type = "Before",
     .shown = "Before",
     .inverse = "After",
     .effect = "none: ordering only matters between jobs queued together",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "ordering starts and stops nothing",
     .versions = {}},
    {.type = "After",
     .shown = "After",
     .inverse = "Before",
     .effect = "none (as for Before)",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "ordering starts and stops nothing",
     .versions = {}},
    {.type = "OnFailure",
     .shown = "OnFailure",
     .inverse = "OnFailureOf",
     .effect = "Y is started only if the stop of X fails",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "a stop that fails is an outcome of its own, which the deletion reports",
     .versions = {}},
    {.type = "Triggers",
     .shown = "Triggers",
     .inverse = "TriggeredBy",
     .effect = "X (a socket, path, timer or automount) no longer starts Y",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "only those unit types trigger; a service triggers nothing",
     .versions = "an Accept=yes socket prints Triggers= empty until a connection, then the "
                 "instance it spawned (all three)"},
    {.type = "PropagatesReloadTo",
     .shown = "PropagatesReloadTo",
     .inverse = "ReloadPropagatedFrom",
     .effect = "none: the deletion never reloads X",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "only a reload of X reaches Y",
     .versions = {}},
    {.type = "ReloadPropagatedFrom",
     .shown = "ReloadPropagatedFrom",
     .inverse = "PropagatesReloadTo",
     .effect = "Y's later reloads no longer reload X, which is gone",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "nothing of Y changes",
     .versions = {}},
    {.type = "StopPropagatedFrom",
     .shown = "StopPropagatedFrom",
     .inverse = "PropagatesStopTo",
     .effect = "none: Y's stop would stop X, not the other way",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "the propagation runs from Y to X",
     .versions = {}},
    {.type = "InSlice",
     .shown = "Slice",
     .inverse = "SliceOf",
     .effect = "the slice Y keeps running",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "a slice does not depend on the units in it",
     .versions = "printed as Slice= (one name), never as InSlice="},
    {.type = "References",
     .shown = {},
     .inverse = "ReferencedBy",
     .effect = "none: a reference only keeps Y loaded",
     .decision = Decision::Ignore,
     .hold = Hold::None,
     .linkSuffix = {},
     .why = "garbage collection only",
     .versions = "not printed by systemctl show on 252, 257 or 262"},
    {.type = "ReferencedBy",
     .shown = {},
     .inverse = "References",
     .effect = "none: a reference only keeps X loaded",
     .decision = Decision::Ignore,
     .linkSuffix = {},
     .why = "garbage collection only",
     .versions = "not printed by systemctl show on 252, 257 or 262"},
}};

// Keeps the order of first appearance. The search is linear, which suits the short lists of units
// that systemd shows for one unit.
void appendNew(std::vector<std::string>& into, const std::string& name) {
  // A unit can come up under several types: one that both requires and is bound to the deleted
  // unit shows under RequiredBy and BoundBy, yet is listed once.
  if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
}

/// Whether `holder` holds `self` only through one of `links` in its `suffix` folder.
bool holdsThroughLink(const std::string& holder, const std::string& self, std::string_view suffix,
                      const std::vector<std::string>& links) {
  // A type without a link folder, such as BoundBy, comes from a setting and not from a link, so
  // none of the links can account for the hold.
  if (suffix.empty()) return false;
  // The folder is the holder's full name plus the suffix: holder b.service, self a.service and
  // suffix .requires give "/b.service.requires/a.service". The leading slash makes the folder name
  // match whole; without it, a link in ab.service.requires would pass for one of b.service.
  const std::string link = "/" + holder + std::string(suffix) + "/" + self;
  // Only the end of each path is compared, so it does not matter under which unit directory the
  // link lies: /etc/systemd/system/b.service.requires/a.service matches the example above. With no
  // links at all the answer is false and the hold stands.
  return std::any_of(links.begin(), links.end(),
                     [&link](const std::string& path) { return path.ends_with(link); });
}

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it. It
// holds the whole table, including the rows that are let be and those systemctl show does not
// print, which the functions below skip.
std::span<const DependencyType> dependencyTypes() { return table; }

// Builds the comma-separated property list in table order: "TriggeredBy,UpheldBy,RequiredBy" and
// so on to "JoinsNamespaceOf". Id is not in it, though dependentUnits reads that too, so the
// caller has to ask for Id besides. A row changed from Ignore to Refuse or Note joins the question
// by itself, as long as it has a shown name.
std::string dependencyQuestion() {
  std::string question;
  for (const DependencyType& row : table) {
    // Properties whose answer would change nothing are not asked for. A row without a shown name
    // has nothing to ask by, whatever its decision.
    if (row.decision == Decision::Ignore || row.shown.empty()) continue;
    if (!question.empty()) question += ',';
    // The shown name is used, not the type: they can differ, as with InSlice, which systemd prints
    // as Slice.
    question += row.shown;
  }
  return question;
}

// Walks the table and, for each type that matters, the names systemd shows for it. `unit` must
// hold the answer to dependencyQuestion along with Id, and `ownLinks` the paths of the links that
// the disable will take away. The results follow table order, then the order in which the names
// were shown. A unit may stand in more than one list: a socket that triggers the deleted unit and
// also requires it is both a starter and a needer.
DependentUnits dependentUnits(const Properties& unit, const std::vector<std::string>& ownLinks) {
  DependentUnits units;
  // This is the name systemd gives the unit, the one the links' file names and the shown names are
  // compared with.
  const std::string self = property(unit, "Id");
  for (const DependencyType& row : table) {
    // The same test as in dependencyQuestion: a row let through here but not there would be read
    // from an answer that was never asked for.
    if (row.decision == Decision::Ignore || row.shown.empty()) continue;
    for (const std::string& name : shownNames(property(unit, row.shown))) {
      // Two kinds of name are no obstacle: the unit itself, and a holder whose link goes with the
      // disable. If b.service shows under RequiredBy and ownLinks has
      // .../b.service.requires/a.service, it is passed over for that row only; shown under BoundBy
      // as well, it still becomes a needer.
      if (name == self || holdsThroughLink(name, self, row.linkSuffix, ownLinks)) continue;
      if (row.decision == Decision::Note) {
        // The type is kept with the name because the two together say what changes for the unit.
        // One that is both started by OnSuccess and kept up by Upholds gets two entries, while the
        // same pair is entered once.
        const NotedUnit noted{name, row.type};
        if (std::find(units.noted.begin(), units.noted.end(), noted) == units.noted.end()) {
          units.noted.push_back(noted);
        }
      } else if (row.hold == Hold::StartsIt) {
        // Starters are kept apart from needers because they bring the unit back after its stop,
        // rather than suffer from it.
        appendNew(units.starters, name);
      } else {
        // Takes every refusing row whose hold is not StartsIt, so a new Refuse row counts its
        // units as needers unless it says otherwise.
        appendNew(units.needers, name);
      }
    }
  }
  return units;
}

// Keeps those of `names` that are in use, in their given order; `shown` holds the properties of
// those units. Units that are neither active nor enabled drop out. From b.service, active, and
// c.service, stopped and disabled, only b.service remains. Duplicates in `names` are not merged
// here; the lists from dependentUnits have none.
std::vector<std::string> unitsThatCount(const std::vector<std::string>& names,
                                        const std::vector<Properties>& shown) {
  std::vector<std::string> counting;
  for (const std::string& name : names) {
    // Answers are matched by Id and not by position, so `shown` may come in another order or hold
    // further units. The first answer with the name decides.
    const auto found = std::find_if(shown.begin(), shown.end(), [&name](const Properties& unit) {
      return property(unit, "Id") == name;
    });
    // A name without an answer does not count. The end check must come first, since there is
    // nothing to dereference when no answer was found.
    if (found != shown.end() && isActiveOrEnabled(*found)) counting.push_back(name);
  }
  return counting;
}

}  // namespace unit

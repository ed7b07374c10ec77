#include "unit/removal_plan.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "unit/removal_checks.h"
#include "unit/spawning_sockets.h"
#include "unit/unit_state.h"

namespace unit {
namespace {

using Reason = RemoveRefusal::Reason;
using Step = RemovalStep::Kind;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void appendNew(std::vector<std::string>& into, const std::vector<std::string>& names,
               const std::vector<std::string>& excluded) {
  for (const std::string& name : names) {
    if (!contains(excluded, name) && !contains(into, name)) into.push_back(name);
  }
}

/// The last part of a link's target: the name of the file it points to.
std::string_view targetName(std::string_view target) {
  while (target.size() > 1 && target.ends_with('/')) target.remove_suffix(1);
  const std::size_t slash = target.rfind('/');
  return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

/// `error` ("remove PATH: reason") with a PATH in the unit folder named from there, so that the
/// line is short enough to be read whole.
std::string withinUnitFolder(const RemovalFacts& facts, std::string error) {
  const std::size_t slash = facts.path.rfind('/');
  const std::string folder = facts.path.substr(0, slash + 1);
  if (!folder.empty() && error.starts_with("remove " + folder)) error.erase(7, folder.size());
  return error;
}

/// The units the deletion stops, disables or forgets: the unit, or a template's own instances.
std::vector<Properties> unitsOfTheDeletion(const RemovalFacts& facts) {
  if (facts.nameKind == ServiceNameKind::Template) return ownInstances(facts);
  return {facts.unit};
}

/// Who would start the deletion's units again, who needs them, and whom it changes by their
/// own settings (each once, none of them), from the table of dependency types.
struct Holders {
  std::vector<std::string> starters;
  std::vector<std::string> needers;
  std::vector<NotedUnit> noted;
};

Holders holdersOf(const RemovalFacts& facts) {
  const std::vector<Properties> units = unitsOfTheDeletion(facts);
  std::vector<std::string> ours;
  for (const Properties& unit : units) ours.push_back(property(unit, "Id"));
  Holders holders;
  for (const Properties& unit : units) {
    // A hold that comes from the unit's own enablement links goes with its disable.
    const DependentUnits dependents = dependentUnits(unit, facts.entry.enablementLinks);
    appendNew(holders.starters, dependents.starters, ours);
    appendNew(holders.needers, dependents.needers, ours);
    for (const NotedUnit& noted : dependents.noted) {
      const bool known = std::any_of(holders.noted.begin(), holders.noted.end(),
                                     [&noted](const NotedUnit& n) { return n.unit == noted.unit; });
      if (!known && !contains(ours, noted.unit)) holders.noted.push_back(noted);
    }
  }
  return holders;
}

/// Of `names`, those that facts.holders says run or are enabled.
std::vector<std::string> holding(const RemovalFacts& facts, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const Properties& unit : facts.holders) {
    const std::string id = property(unit, "Id");
    if (contains(names, id) && isActiveOrEnabled(unit)) found.push_back(id);
  }
  return found;
}

RemovalStep step(Step kind, std::string target = {}) {
  return RemovalStep{kind, std::move(target)};
}

/// Only the entry, and for an entry over another file or a mask its own drop-in folders.
RemovalPlan entryOnlyPlan(const RemovalFacts& facts, EntryKind kind) {
  RemovalPlan plan{.kind = kind};
  if (kind != EntryKind::Alias) {
    for (const std::string& folder : facts.entry.dropInFolders) {
      plan.steps.push_back(step(Step::RemoveFolder, folder));
    }
    plan.activeBefore = property(facts.unit, "ActiveState");
    plan.unmasked = isMaskEntry(facts.entry) || loadStateOf(facts.unit) == LoadState::Masked;
  }
  plan.steps.push_back(step(Step::RemoveEntry, facts.path));
  plan.steps.push_back(step(Step::Reload));
  // A template has no state of its own to ask for; a name that is no service's is not asked.
  if (facts.nameKind == ServiceNameKind::Plain || facts.nameKind == ServiceNameKind::Instance) {
    plan.askAfter.push_back(facts.name);
  }
  return plan;
}

/// A unit's or a template's plan: stop, disable, forget, remove, reload; or the refusal.
std::variant<RemovalPlan, RemoveRefusal> unitPlan(const RemovalFacts& facts, EntryKind kind) {
  RemovalPlan plan{.kind = kind};
  std::vector<std::string> forget;
  for (const Properties& unit : unitsOfTheDeletion(facts)) {
    const std::string id = property(unit, "Id");
    forget.push_back(id);
    const bool running = isRunning(activeStateOf(unit));
    // Inactive, a unit that refuses a stop by hand is left as it is: there is nothing to stop.
    if (refusesStop(unit)) {
      if (running) return RemoveRefusal{Reason::RefusesStop, {}, {id}};
      continue;
    }
    // A template's instance that does not run has nothing to stop (a plain unit is stopped
    // whatever systemd said: a stop of a unit that is not running does nothing).
    if (running || kind == EntryKind::Unit) plan.steps.push_back(step(Step::Stop, id));
    plan.askAfter.push_back(id);
    if (const std::string group = property(unit, "ControlGroup"); !group.empty()) {
      plan.controlGroups.push_back(group);
    }
  }
  const Holders holders = holdersOf(facts);
  std::vector<std::string> starters = holding(facts, holders.starters);
  // An accepting socket spawns the template's instances without any tie systemd shows.
  if (kind == EntryKind::Template)
    appendNew(starters, socketsThatSpawn(facts.name, facts.sockets), {});
  if (!starters.empty()) return RemoveRefusal{Reason::StartedByOthers, {}, std::move(starters)};
  if (std::vector<std::string> found = holding(facts, holders.needers); !found.empty()) {
    return RemoveRefusal{Reason::NeededByOthers, {}, std::move(found)};
  }
  // The tool's own group: its stop would end the tool after the stop, before the rest.
  for (const std::string& group : plan.controlGroups) {
    if (isWithinControlGroup(facts.entry.ownControlGroup, group)) {
      return RemoveRefusal{Reason::ToolInside, group};
    }
  }
  if (facts.entry.disableReachUnknown) {
    return RemoveRefusal{Reason::StateUnknown, facts.entry.disableReachUnknown->text};
  }
  if (!facts.entry.disablesOthers.empty()) {
    return RemoveRefusal{Reason::DisablesOthers, {}, facts.entry.disablesOthers};
  }
  if (facts.entry.linkBlocked) {
    return RemoveRefusal{Reason::PartStays, withinUnitFolder(facts, facts.entry.linkBlocked->text)};
  }
  plan.noted = holders.noted;
  plan.steps.push_back(step(Step::Disable, facts.name));
  // A unit that failed (or failed as it stopped) is forgotten before its file goes: a cut
  // between the removal and the reload then leaves nothing of it that nothing lists (an
  // inactive unit without a file is unloaded by systemd).
  for (std::string& unit : forget) plan.steps.push_back(step(Step::Forget, std::move(unit)));
  for (const std::string& folder : facts.entry.dropInFolders) {
    plan.steps.push_back(step(Step::RemoveFolder, folder));
  }
  plan.steps.push_back(step(Step::RemoveEntry, facts.path));
  plan.steps.push_back(step(Step::Reload));
  if (kind == EntryKind::Unit) plan.askAfter = {facts.name};
  return plan;
}

}  // namespace

bool isMaskEntry(const EntryFacts& entry) {
  return entry.isLink && entry.linkTarget == "/dev/null";
}

EntryKind entryKind(const RemovalFacts& facts) {
  const EntryFacts& entry = facts.entry;
  // A mask below is no unit that takes over (planRemoval refuses it).
  const bool below = !entry.below.empty() && !entry.belowIsMask;
  switch (facts.nameKind) {
    case ServiceNameKind::NotAService:
      return EntryKind::Alias;
    case ServiceNameKind::Template:
      // systemd has no Id of a template to ask for: the entry's link says what it is. A link to
      // a file of another name (or one that cannot be read) is an alias, /dev/null a mask.
      if (entry.isLink && targetName(entry.linkTarget) != facts.name) {
        if (!isMaskEntry(entry)) return EntryKind::Alias;
        return below ? EntryKind::OverAnother : EntryKind::Mask;
      }
      return below ? EntryKind::OverAnother : EntryKind::Template;
    case ServiceNameKind::Plain:
    case ServiceNameKind::Instance:
      break;
  }
  if (isMaskEntry(entry) || loadStateOf(facts.unit) == LoadState::Masked) {
    return below ? EntryKind::OverAnother : EntryKind::Mask;
  }
  if (isAlias(facts.name, facts.unit)) return EntryKind::Alias;
  return below ? EntryKind::OverAnother : EntryKind::Unit;
}

std::vector<Properties> ownInstances(const RemovalFacts& facts) {
  const std::vector<std::string> own = instancesOfTemplateFile(facts.instances, facts.path);
  std::vector<Properties> units;
  for (const Properties& instance : facts.instances) {
    if (contains(own, property(instance, "Id"))) units.push_back(instance);
  }
  return units;
}

std::vector<std::string> holderNames(const RemovalFacts& facts) {
  const Holders holders = holdersOf(facts);
  std::vector<std::string> names = holders.starters;
  appendNew(names, holders.needers, {});
  return names;
}

std::variant<RemovalPlan, RemoveRefusal> planRemoval(const RemovalFacts& facts) {
  if (facts.entry.notRemovable)
    return RemoveRefusal{Reason::NotRemovable, facts.entry.notRemovable->text};
  const EntryKind kind = entryKind(facts);
  if (kind == EntryKind::Alias) return entryOnlyPlan(facts, kind);
  if (facts.entry.belowIsMask && !isMaskEntry(facts.entry)) {
    return RemoveRefusal{Reason::MaskedBelow, facts.entry.below};
  }
  if (facts.entry.dropInBlocked) {
    return RemoveRefusal{Reason::PartStays,
                         withinUnitFolder(facts, facts.entry.dropInBlocked->text)};
  }
  if (kind == EntryKind::OverAnother || kind == EntryKind::Mask) return entryOnlyPlan(facts, kind);
  return unitPlan(facts, kind);
}

RemoveOutcome judgeRemoval(const RemovalFacts& facts, const RemovalPlan& plan,
                           const std::vector<Properties>& after,
                           std::vector<LeftProcess> leftProcesses, std::vector<RemovalStep> done) {
  RemoveOutcome outcome{.kind = RemoveOutcome::Kind::Removed,
                        .unmasked = plan.unmasked,
                        .activeBefore = plan.activeBefore};
  for (const RemovalStep& ran : done) {
    if (ran.kind == Step::Disable) outcome.stoppedAndDisabled = true;
    if (ran.kind == Step::Stop && plan.kind == EntryKind::Template) {
      outcome.stoppedInstances.push_back(ran.target);
    }
  }
  outcome.done = std::move(done);
  outcome.reloadApplied = facts.pendingReload;
  for (const NotedUnit& noted : plan.noted) outcome.noted.push_back(noted.unit);
  if (facts.nameKind == ServiceNameKind::NotAService) return outcome;
  if (plan.kind == EntryKind::OverAnother) {
    // A template has no state to ask for: the file below is what answers to its name.
    if (facts.nameKind == ServiceNameKind::Template) {
      outcome.kind = RemoveOutcome::Kind::Uncovered;
      outcome.answering = {{"FragmentPath", facts.entry.below}};
      return outcome;
    }
    if (!after.empty() && loadStateOf(after.front()) != LoadState::NotFound) {
      outcome.kind = RemoveOutcome::Kind::Uncovered;
      outcome.answering = after.front();
      return outcome;
    }
  }
  for (const Properties& unit : after) {
    const ActiveState active = activeStateOf(unit);
    const std::string id = property(unit, "Id");
    if (plan.kind == EntryKind::Alias && id != facts.name) {
      outcome.remaining = id;
    } else if (loadStateOf(unit) != LoadState::NotFound || isRunning(active) ||
               active == ActiveState::Failed) {
      outcome.remaining = property(unit, "LoadState") + " " + property(unit, "ActiveState") + " (" +
                          property(unit, "SubState") + ")";
    }
    if (!outcome.remaining.empty()) {
      outcome.kind = RemoveOutcome::Kind::LeftBehind;
      return outcome;
    }
  }
  outcome.leftProcesses = std::move(leftProcesses);
  if (!outcome.leftProcesses.empty()) outcome.kind = RemoveOutcome::Kind::LeftBehind;
  return outcome;
}

}  // namespace unit

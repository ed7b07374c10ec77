#include "unit/creation_plan.h"

#include <string>
#include <variant>

#include "unit/unit_state.h"

namespace unit {

std::variant<CreationPlan, CreateRefusal> planCreation(const ServiceConfig& conf,
                                                       const CreationFacts& facts) {
  using Reason = CreateRefusal::Reason;
  const Properties& before = facts.before;
  const std::string id = property(before, "Id");
  const bool unknown = loadStateOf(before) == LoadState::NotFound;
  if (id != conf.Name || (!unknown && !facts.fragmentIsEntry)) {
    const std::string fragment = property(before, "FragmentPath");
    return CreateRefusal{Reason::NameInUse, {}, fragment.empty() ? id : fragment};
  }
  if (!facts.conflictingRunning.empty()) {
    return CreateRefusal{Reason::ConflictsWithRunning, {}, facts.conflictingRunning.front()};
  }
  if (!facts.otherFile.empty()) return CreateRefusal{Reason::NameInUse, {}, facts.otherFile};
  const std::string restarts = property(before, "NRestarts");
  return CreationPlan{
      .restart = isRunning(activeStateOf(before)),
      .resetFirst = activeStateOf(before) == ActiveState::Failed ||
                    property(before, "SubState") == "auto-restart" ||
                    (!restarts.empty() && restarts != "0"),
  };
}

}  // namespace unit

#include "unit/creation_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace unit {
namespace {

using Reason = CreateRefusal::Reason;

ServiceConfig web() { return ServiceConfig{"web.service", "Web", "root", "/bin/sleep 5", "/"}; }

TEST(PlanCreation, RefusesANameInUseOrAConflictElseSaysHowToBringItUp) {
  struct Case {
    const char* description;
    CreationFacts facts;
    std::variant<CreationPlan, CreateRefusal> decision;
  };
  auto before = [](std::string text) { return parseProperties("Id=web.service\n" + text); };
  const Case cases[] = {
      {.description = "a new name",
       .facts = {.before = before("LoadState=not-found\nActiveState=inactive")},
       .decision = CreationPlan{}},
      {.description = "its own file, running: restart",
       .facts = {.before =
                     before("LoadState=loaded\nActiveState=active\nFragmentPath=/u/web.service"),
                 .fragmentIsEntry = true},
       .decision = CreationPlan{.restart = true}},
      {.description = "its own file, on its way down: restart, a start would keep the old process",
       .facts = {.before = before("LoadState=loaded\nActiveState=deactivating"),
                 .fragmentIsEntry = true},
       .decision = CreationPlan{.restart = true}},
      {.description = "failed: reset first",
       .facts = {.before = before("LoadState=loaded\nActiveState=failed"), .fragmentIsEntry = true},
       .decision = CreationPlan{.resetFirst = true}},
      {.description = "restarted again and again: reset first",
       .facts = {.before = before("LoadState=loaded\nActiveState=activating\nSubState=auto-restart"
                                  "\nNRestarts=4"),
                 .fragmentIsEntry = true},
       .decision = CreationPlan{.restart = true, .resetFirst = true}},
      {.description = "loaded from a packaged file",
       .facts = {.before =
                     before("LoadState=loaded\nFragmentPath=/lib/systemd/system/web.service")},
       .decision = CreateRefusal{Reason::NameInUse, {}, "/lib/systemd/system/web.service"}},
      {.description = "an alias of another unit",
       .facts = {.before = parseProperties("Id=app.service\nLoadState=loaded")},
       .decision = CreateRefusal{Reason::NameInUse, {}, "app.service"}},
      {.description = "its start would stop a running unit",
       .facts = {.before = before("LoadState=not-found"), .conflictingRunning = {"db.service"}},
       .decision = CreateRefusal{Reason::ConflictsWithRunning, {}, "db.service"}},
      {.description = "a file of the name elsewhere in the search path",
       .facts = {.before = before("LoadState=masked"),
                 .fragmentIsEntry = true,
                 .otherFile = "/run/systemd/system/web.service"},
       .decision = CreateRefusal{Reason::NameInUse, {}, "/run/systemd/system/web.service"}},
  };
  for (const Case& c : cases) EXPECT_EQ(planCreation(web(), c.facts), c.decision) << c.description;
}

}  // namespace
}  // namespace unit

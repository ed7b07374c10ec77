/*
 * Builds the facts of a deletion by hand, passes them to planRemoval() and judgeRemoval(), and
 * compares the plan, refusal or outcome with the expected one. factsOf() and unitShown() make a
 * baseline of one loaded unit, and each case changes the few fields that should decide it.
 * Systemd's answers are property text read by parseProperties(), so no systemd is needed. The
 * outcome tests first plan from the same facts, then hand that plan to judgeRemoval() with an
 * answer from after the last step.
 */
#include "unit/removal_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace unit {
namespace {

using Step = RemovalStep::Kind;
using Reason = RemoveRefusal::Reason;
using Kind = RemoveOutcome::Kind;

// The properties systemd would show for a loaded unit, with `more` as further KEY=value lines at
// the end. The control group follows from the id: "web.service" gets /system.slice/web.service,
// which the test of the tool's own group relies on.
Properties unitShown(std::string id, std::string active, std::string more = {}) {
  return parseProperties("Id=" + id + "\nLoadState=loaded\nActiveState=" + active +
                         "\nControlGroup=/system.slice/" + id + "\n" + more);
}

/// The facts of a deletion of "web.service" (or `name`) from /u, a plain file of its own.
RemovalFacts factsOf(std::string name, Properties unit = {}) {
  // The kind comes from serviceNameKind(), so "web@.service" and "web*" are classified from their
  // text as given. `unit` stays empty for them, since systemd cannot be asked about a template or
  // a pattern.
  RemovalFacts facts{.name = name, .path = "/u/" + name, .nameKind = serviceNameKind(name)};
  facts.unit = std::move(unit);
  // Outside /system.slice, where unitShown() puts the units, so the ToolInside refusal does not
  // fire unless a case replaces this group.
  facts.entry.ownControlGroup = "/user.slice/session-1.scope";
  return facts;
}

// The kinds of the steps in plan order, without their targets, for a test that checks which steps
// are there and not what they act on.
std::vector<Step> kinds(const RemovalPlan& plan) {
  std::vector<Step> steps;
  for (const RemovalStep& step : plan.steps) steps.push_back(step.kind);
  return steps;
}

/// The facts of a deletion and the plan made of them: the kind of entry, its steps, the units
/// asked about after the last.
struct PlanCase {
  const char* description;
  RemovalFacts facts;
  EntryKind kind;
  // Compared whole, so the order and the target of each step count, not just the set of steps.
  std::vector<RemovalStep> steps;
  // Left empty, it demands that the plan asks about no unit afterwards.
  std::vector<std::string> askAfter{};
};

// The fatal check must come before std::get, which would throw if the decision held a refusal. A
// fatal failure leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
// end their loop too.
void expectPlan(const PlanCase& c) {
  const auto decision = planRemoval(c.facts);
  ASSERT_TRUE(std::holds_alternative<RemovalPlan>(decision)) << c.description;
  const RemovalPlan& plan = std::get<RemovalPlan>(decision);
  EXPECT_EQ(plan.kind, c.kind) << c.description;
  EXPECT_EQ(plan.steps, c.steps) << c.description;
  EXPECT_EQ(plan.askAfter, c.askAfter) << c.description;
}

TEST(PlanRemoval, AUnitStopsDisablesAndRemovesItsDropInsAndAnEntryOverAnotherOnlyGoes) {
  RemovalFacts dropIns = factsOf("web.service", unitShown("web.service", "active"));
  dropIns.entry.dropInFolders = {"/u/web.service.d"};
  // Still the active unit with its drop-in folder: `below` is the one difference, so it alone
  // accounts for the missing Stop, Disable and Forget steps.
  RemovalFacts over = dropIns;
  over.entry.below = "/lib/systemd/system/web.service";
  const PlanCase cases[] = {
      {.description = "a unit with a drop-in folder of its own",
       .facts = dropIns,
       .kind = EntryKind::Unit,
       .steps = {{Step::Stop, "web.service"},
                 {Step::Disable, "web.service"},
                 {Step::Forget, "web.service"},
                 {Step::RemoveFolder, "/u/web.service.d"},
                 {Step::RemoveEntry, "/u/web.service"},
                 {Step::Reload}},
       .askAfter = {"web.service"}},
      {.description = "an entry over a packaged unit: only the entry and its drop-ins",
       .facts = over,
       .kind = EntryKind::OverAnother,
       .steps = {{Step::RemoveFolder, "/u/web.service.d"},
                 {Step::RemoveEntry, "/u/web.service"},
                 {Step::Reload}},
       .askAfter = {"web.service"}},
  };
  for (const PlanCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectPlan(c));
}

TEST(PlanRemoval, AMaskAnAliasOrAPatternIsOnlyRemoved) {
  // `below` stays empty, which makes this a Mask; with a file below, the same link would count as
  // OverAnother.
  RemovalFacts mask = factsOf("web.service", parseProperties("Id=web.service\nLoadState=masked"));
  mask.entry.isLink = true;
  mask.entry.linkTarget = "/dev/null";
  // systemd answers with Id=app.service for the name web.service, and that mismatch makes the
  // entry an alias. `isLink` stays false here, so the Id has to be enough.
  RemovalFacts alias = factsOf("web.service", unitShown("app.service", "active"));
  // With no answer from systemd for a template, the link decides: its target is named
  // app@.service, not web@.service.
  RemovalFacts templAlias = factsOf("web@.service");
  templAlias.entry.isLink = true;
  templAlias.entry.linkTarget = "/u/app@.service";
  const PlanCase cases[] = {
      {.description = "a mask with nothing beneath it",
       .facts = mask,
       .kind = EntryKind::Mask,
       .steps = {{Step::RemoveEntry, "/u/web.service"}, {Step::Reload}},
       .askAfter = {"web.service"}},
      {.description = "an alias: stop and disable would act on the unit it names",
       .facts = alias,
       .kind = EntryKind::Alias,
       .steps = {{Step::RemoveEntry, "/u/web.service"}, {Step::Reload}},
       .askAfter = {"web.service"}},
      {.description = "a name that is no service's: systemctl would read it as a pattern",
       .facts = factsOf("web*"),
       .kind = EntryKind::Alias,
       .steps = {{Step::RemoveEntry, "/u/web*"}, {Step::Reload}},
       .askAfter = {}},
      {.description = "a template's alias: only the link",
       .facts = templAlias,
       .kind = EntryKind::Alias,
       .steps = {{Step::RemoveEntry, "/u/web@.service"}, {Step::Reload}},
       .askAfter = {}},
  };
  for (const PlanCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectPlan(c));
}

TEST(PlanRemoval, ATemplateStopsItsInstancesFromItsOwnFileAndAnInstancesCopyOnlyGoes) {
  RemovalFacts templ = factsOf("web@.service");
  // FragmentPath sorts the instances. web@a runs from the template's file, so it is stopped and
  // forgotten; web@b comes from the same file but is inactive, so it is just forgotten; web@own
  // appears neither in the steps nor in askAfter. Disable is given once, for the template's name.
  templ.instances = {
      unitShown("web@a.service", "active", "FragmentPath=/u/web@.service"),
      unitShown("web@b.service", "inactive", "FragmentPath=/u/web@.service"),
      // An instance with a file of its own is another unit.
      unitShown("web@own.service", "active", "FragmentPath=/u/web@own.service"),
  };
  RemovalFacts instanceCopy =
      factsOf("getty@tty1.service", unitShown("getty@tty1.service", "active"));
  instanceCopy.entry.below = "/lib/systemd/system/getty@.service";
  const PlanCase cases[] = {
      {.description = "a template: its running instances from its own file are stopped",
       .facts = templ,
       .kind = EntryKind::Template,
       .steps = {{Step::Stop, "web@a.service"},
                 {Step::Disable, "web@.service"},
                 {Step::Forget, "web@a.service"},
                 {Step::Forget, "web@b.service"},
                 {Step::RemoveEntry, "/u/web@.service"},
                 {Step::Reload}},
       .askAfter = {"web@a.service", "web@b.service"}},
      {.description = "an instance's copy over its template below: only the copy, nothing stopped",
       .facts = instanceCopy,
       .kind = EntryKind::OverAnother,
       .steps = {{Step::RemoveEntry, "/u/getty@tty1.service"}, {Step::Reload}},
       .askAfter = {"getty@tty1.service"}},
  };
  for (const PlanCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectPlan(c));
}

TEST(PlanRemoval, WhatWouldReachBeyondTheUnitIsRefused) {
  struct Case {
    const char* description;
    RemovalFacts facts;
    // Compared as a whole: the reason, the detail text and the units named, with the parts a case
    // leaves out expected to be empty.
    RemoveRefusal refusal;
  };
  // A running web.service with extra property lines. `holders` has to be supplied by hand, because
  // planRemoval() asks nothing itself: a name in TriggeredBy= or RequiredBy= is judged by the
  // state given for it here.
  auto with = [](std::string more, std::vector<Properties> holders = {}) {
    RemovalFacts facts = factsOf("web.service", unitShown("web.service", "active", more));
    facts.holders = std::move(holders);
    return facts;
  };
  RemovalFacts gone = with("");
  gone.entry.notRemovable = Error{"remove /u/web.service: no such file or directory"};
  RemovalFacts inside = with("");
  // A group below the unit's own, as a shell started by the service would have. The refusal's
  // detail names the unit's group, /system.slice/web.service, and not this longer path.
  inside.entry.ownControlGroup = "/system.slice/web.service/shell";
  RemovalFacts link = with("");
  // The expected detail drops the leading "/u/" and reads "remove
  // multi-user.target.wants/web.service: read-only", whereas the NotRemovable case keeps its full
  // path.
  link.entry.linkBlocked = Error{"remove /u/multi-user.target.wants/web.service: read-only"};
  RemovalFacts maskedBelow = with("");
  maskedBelow.entry.below = "/run/systemd/system/web.service";
  // Without this flag the file in `below` would be taken for a unit that takes over, and the facts
  // would give an OverAnother plan instead of a refusal.
  maskedBelow.entry.belowIsMask = true;
  RemovalFacts dropIn = with("");
  dropIn.entry.dropInFolders = {"/u/web.service.d"};
  dropIn.entry.dropInBlocked = Error{"remove /u/web.service.d/a.conf: operation not permitted"};
  const Case cases[] = {
      {.description = "an entry that cannot be removed",
       .facts = gone,
       .refusal = {Reason::NotRemovable, "remove /u/web.service: no such file or directory"}},
      {.description = "a running unit that refuses a stop by hand",
       .facts = with("RefuseManualStop=yes"),
       .refusal = {Reason::RefusesStop, {}, {"web.service"}}},
      {.description = "a timer that runs would start it again",
       .facts = with("TriggeredBy=web.timer",
                     {parseProperties("Id=web.timer\nActiveState=active\nUnitFileState=enabled")}),
       .refusal = {Reason::StartedByOthers, {}, {"web.timer"}}},
      {.description = "an enabled unit requires it",
       .facts =
           with("RequiredBy=db.service",
                {parseProperties("Id=db.service\nActiveState=inactive\nUnitFileState=enabled")}),
       .refusal = {Reason::NeededByOthers, {}, {"db.service"}}},
      {.description = "this tool runs inside its control group",
       .facts = inside,
       .refusal = {Reason::ToolInside, "/system.slice/web.service"}},
      {.description = "a link disable could not remove, named from the unit folder",
       .facts = link,
       .refusal = {Reason::PartStays, "remove multi-user.target.wants/web.service: read-only"}},
      {.description = "a runtime mask below the running unit's file",
       .facts = maskedBelow,
       .refusal = {Reason::MaskedBelow, "/run/systemd/system/web.service"}},
      {.description = "a drop-in of its own that cannot go",
       .facts = dropIn,
       .refusal = {Reason::PartStays, "remove web.service.d/a.conf: operation not permitted"}},
  };
  for (const Case& c : cases) {
    const auto decision = planRemoval(c.facts);
    ASSERT_TRUE(std::holds_alternative<RemoveRefusal>(decision)) << c.description;
    EXPECT_EQ(std::get<RemoveRefusal>(decision), c.refusal) << c.description;
  }
}

TEST(PlanRemoval, HoldersThatNeitherRunNorStartAtBootAndStoppedUnitsThatRefuseStopsPass) {
  // Two conditions that refuse a running unit are harmless here: RefuseManualStop=yes matters when
  // there is something to stop, and db.service, which requires the unit, is neither active nor
  // enabled. Making either unit active, or db.service enabled, would lead to a refusal.
  RemovalFacts facts =
      factsOf("web.service",
              unitShown("web.service", "inactive", "RefuseManualStop=yes\nRequiredBy=db.service"));
  facts.holders = {parseProperties("Id=db.service\nActiveState=inactive\nUnitFileState=disabled")};
  const auto decision = planRemoval(facts);
  ASSERT_TRUE(std::holds_alternative<RemovalPlan>(decision));
  // Nothing runs that could be stopped: no stop, the rest as for any unit.
  EXPECT_EQ(kinds(std::get<RemovalPlan>(decision)),
            (std::vector<Step>{Step::Disable, Step::Forget, Step::RemoveEntry, Step::Reload}));
}

TEST(JudgeRemoval, SaysWhatSystemdSaysAfterwards) {
  struct Case {
    const char* description;
    RemovalFacts facts;
    std::vector<Properties> after;
    std::vector<LeftProcess> left{};
    Kind kind;
    // For a unit that still answers, this is "LoadState ActiveState (SubState)", as in "loaded
    // inactive (dead)"; for an alias it is the Id that the name still resolves to. It stays empty
    // when processes are what is left.
    std::string remaining{};
  };
  const RemovalFacts plain = factsOf("web.service", unitShown("web.service", "active"));
  RemovalFacts over = plain;
  over.entry.below = "/lib/systemd/system/web.service";
  const RemovalFacts alias = factsOf("web.service", unitShown("app.service", "active"));
  // One answer in a vector, because each plan in this test asks about a single name.
  auto shown = [](std::string text) { return std::vector<Properties>{parseProperties(text)}; };
  const Case cases[] = {
      {.description = "unknown and dead",
       .facts = plain,
       .after = shown("Id=web.service\nLoadState=not-found\nActiveState=inactive"),
       .kind = Kind::Removed},
      {.description = "still loaded",
       .facts = plain,
       .after = shown("Id=web.service\nLoadState=loaded\nActiveState=inactive\nSubState=dead"),
       .kind = Kind::LeftBehind,
       .remaining = "loaded inactive (dead)"},
      {.description = "failed without a file",
       .facts = plain,
       .after = shown("Id=web.service\nLoadState=not-found\nActiveState=failed\nSubState=failed"),
       .kind = Kind::LeftBehind,
       .remaining = "not-found failed (failed)"},
      {.description = "processes left in its control group",
       .facts = plain,
       .after = shown("Id=web.service\nLoadState=not-found\nActiveState=inactive"),
       .left = {{42, "sleep"}},
       .kind = Kind::LeftBehind},
      {.description = "the packaged unit answers",
       .facts = over,
       .after = shown("Id=web.service\nLoadState=loaded\nActiveState=active"),
       .kind = Kind::Uncovered},
      {.description = "an alias still resolving to another unit",
       .facts = alias,
       .after = shown("Id=app.service\nLoadState=loaded\nActiveState=active"),
       .kind = Kind::LeftBehind,
       .remaining = "app.service"},
  };
  for (const Case& c : cases) {
    const auto decision = planRemoval(c.facts);
    ASSERT_TRUE(std::holds_alternative<RemovalPlan>(decision)) << c.description;
    const RemovalPlan& plan = std::get<RemovalPlan>(decision);
    // plan.steps doubles as the list of steps that ran, which is the precondition of
    // judgeRemoval(): it judges a plan carried out in full. The same list must come back in
    // `done`.
    const RemoveOutcome outcome = judgeRemoval(c.facts, plan, c.after, c.left, plan.steps);
    EXPECT_EQ(outcome.kind, c.kind) << c.description;
    EXPECT_EQ(outcome.remaining, c.remaining) << c.description;
    EXPECT_EQ(outcome.done, plan.steps) << c.description;
  }
}

}  // namespace
}  // namespace unit

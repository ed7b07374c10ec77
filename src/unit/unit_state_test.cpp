/*
 * Checks the state parsers together with the predicates built on them, and the sorting of service
 * names by kind. Both tests keep their cases in local tables and print the failing word or name,
 * so that one run shows which rows broke.
 */
#include "unit/unit_state.h"

#include <gtest/gtest.h>

#include "unit/rules.h"

namespace unit {
namespace {

// Covers each word of the ActiveState table, and two that are not in it: the empty word and
// "Active", whose capital letter must make it Unknown. The load and file states are only sampled.
TEST(UnitState, SystemdsWordsAreReadOnce) {
  struct Case {
    const char* word;
    ActiveState state;
    bool running;
  };
  const Case cases[] = {
      {.word = "active", .state = ActiveState::Active, .running = true},
      {.word = "reloading", .state = ActiveState::Reloading, .running = true},
      {.word = "activating", .state = ActiveState::Activating, .running = true},
      {.word = "deactivating", .state = ActiveState::Deactivating, .running = true},
      {.word = "refreshing", .state = ActiveState::Refreshing, .running = true},
      {.word = "inactive", .state = ActiveState::Inactive, .running = false},
      {.word = "failed", .state = ActiveState::Failed, .running = false},
      {.word = "maintenance", .state = ActiveState::Maintenance, .running = false},
      {.word = "", .state = ActiveState::Unknown, .running = false},
      {.word = "Active", .state = ActiveState::Unknown, .running = false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseActiveState(c.word), c.state) << c.word;
    // Goes through the parser again instead of using c.state, so the row tests the path from
    // printed word to answer.
    EXPECT_EQ(isRunning(parseActiveState(c.word)), c.running) << c.word;
  }
  EXPECT_EQ(parseLoadState("not-found"), LoadState::NotFound);
  EXPECT_EQ(parseLoadState("bad-setting"), LoadState::BadSetting);
  EXPECT_EQ(parseLoadState("masked"), LoadState::Masked);
  EXPECT_TRUE(isUnloadable(parseLoadState("error")));
  EXPECT_FALSE(isUnloadable(parseLoadState("loaded")));
  EXPECT_TRUE(isEnabled(parseUnitFileState("enabled-runtime")));
  EXPECT_FALSE(isEnabled(parseUnitFileState("static")));
  EXPECT_EQ(parseUnitFileState("masked-runtime"), UnitFileState::MaskedRuntime);
  EXPECT_EQ(parseUnitFileState(""), UnitFileState::Unknown);
}

TEST(ServiceNameKind, PlainInstanceTemplateOrNone) {
  struct Case {
    const char* name;
    ServiceNameKind kind;
  };
  const Case cases[] = {
      {.name = "web.service", .kind = ServiceNameKind::Plain},
      {.name = "web@a.service", .kind = ServiceNameKind::Instance},
      {.name = "web@a@b.service", .kind = ServiceNameKind::Instance},
      {.name = "web@.service", .kind = ServiceNameKind::Template},
      {.name = "web*", .kind = ServiceNameKind::NotAService},
      {.name = "web.socket", .kind = ServiceNameKind::NotAService},
      {.name = "@a.service", .kind = ServiceNameKind::NotAService},
  };
  for (const Case& c : cases) EXPECT_EQ(serviceNameKind(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace unit

/*
 * Checks UID lookups against the real user database of the machine, and the edges of the dynamic
 * range.
 */
#include "unit/user_database.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace unit {
namespace {

TEST(UserId, IsWhatTheSystemsUserDatabaseSays) {
  EXPECT_EQ(userId(""), std::optional<uid_t>(0));
  EXPECT_EQ(userId("root"), std::optional<uid_t>(0));
  EXPECT_EQ(userId("0"), std::optional<uid_t>(0));
  EXPECT_EQ(userId("tolvane-no-such-user"), std::nullopt);
  // Ten digits, so refused by the numeric limit; the eleven digits below take the name lookup
  // instead.
  EXPECT_EQ(userId("4294967295"), std::nullopt);
  EXPECT_EQ(userId("99999999999"), std::nullopt);
}

// Both bounds are inclusive: 61184 and 65519 are inside, 61183 and 65520 outside.
TEST(DynamicUid, IsSystemdsRangeForDynamicUsers) {
  const struct {
    uid_t uid;
    bool dynamic;
  } cases[] = {
      {0, false},    {1000, false}, {61183, false}, {61184, true},
      {65156, true}, {65519, true}, {65520, false}, {65534, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDynamicUid(c.uid), c.dynamic) << c.uid;
}

}  // namespace
}  // namespace unit

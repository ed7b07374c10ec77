/*
 * Checks the joined path for directories with and without a trailing slash.
 */
#include "unit/paths.h"

#include <gtest/gtest.h>

namespace unit {
namespace {

TEST(UnitFilePath, JoinsDirectoryAndNameWithOneSlash) {
  EXPECT_EQ(unitFilePath(unitDirectory, "nginx.service"), "/etc/systemd/system/nginx.service");
  EXPECT_EQ(unitFilePath("/tmp/units", "a.service"), "/tmp/units/a.service");
  // "units/../b.service" loses both "units" and "..".
  EXPECT_EQ(unitFilePath("units", "../b.service"), "b.service");
}

}  // namespace
}  // namespace unit

#include "unit/control_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using unit::fixtures::TempDir;

TEST(ControlGroup, TheToolsControlGroupIsTheOneSystemdNames) {
  EXPECT_EQ(ownControlGroup("0::/system.slice/web.service\n"), "/system.slice/web.service");
  // A container whose systemd uses the unified hierarchy on a host that has a named one.
  EXPECT_EQ(ownControlGroup("9:name=systemd:/../..\n8:pids:/\n0::/system.slice/a.service\n"),
            "/system.slice/a.service");
  EXPECT_EQ(ownControlGroup("9:name=systemd:/system.slice/a.service\n8:pids:/\n"),
            "/system.slice/a.service");
  EXPECT_EQ(ownControlGroup("1:cpu:/x\n"), "");
  EXPECT_EQ(ownControlGroup(""), "");

  EXPECT_TRUE(isWithinControlGroup("/system.slice/web.service", "/system.slice/web.service"));
  EXPECT_TRUE(isWithinControlGroup("/system.slice/web.service/sub", "/system.slice/web.service"));
  EXPECT_FALSE(isWithinControlGroup("/system.slice/web.service2", "/system.slice/web.service"));
  EXPECT_FALSE(isWithinControlGroup("/user.slice", "/system.slice/web.service"));
  EXPECT_FALSE(isWithinControlGroup("/system.slice/web.service", ""));
}

TEST(ControlGroup, TheProcessesOfAControlGroupAreReadFromItAndBelow) {
  TempDir root;
  std::filesystem::create_directories(root.path() + "/unified/system.slice/k.service/sub");
  std::ofstream(root.path() + "/unified/system.slice/k.service/cgroup.procs") << getpid() << "\n";
  std::ofstream(root.path() + "/unified/system.slice/k.service/sub/cgroup.procs") << "";
  const std::vector<LeftProcess> left =
      processesInControlGroup("/system.slice/k.service", root.path());
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].pid, getpid());
  EXPECT_FALSE(left[0].command.empty());
  EXPECT_TRUE(processesInControlGroup("/system.slice/none.service", root.path()).empty());
  EXPECT_TRUE(processesInControlGroup("", root.path()).empty());
}
}  // namespace
}  // namespace unit

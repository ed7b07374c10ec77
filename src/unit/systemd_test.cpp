#include "unit/systemd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::StandInTools;
using fixtures::TempDir;

TEST(RealSystemd, WorksOnItsOwnDirectory) {
  StandInTools tools;
  tools.writeSystemctl();
  tools.writeTool("journalctl", "echo \"journal $2\"");
  TempDir dir;
  RealSystemd systemd(dir.path());

  EXPECT_TRUE(systemd.listServiceUnits().names.empty());
  ASSERT_EQ(systemd.create({"b.service", "B", "root", "/bin/true", "/"}, nullptr).kind,
            CreateOutcome::Kind::Started);
  ASSERT_EQ(systemd.create({"a.service", "A", "root", "/bin/true", "/"}, nullptr).kind,
            CreateOutcome::Kind::Started);
  EXPECT_EQ(systemd.listServiceUnits().names, (std::vector<std::string>{"a.service", "b.service"}));
  Cancellation never;
  const ServiceDetails details = systemd.queryDetails("a.service", never);
  EXPECT_EQ(details.status.text, "systemctl status\nwarning status\n");
  EXPECT_NE(details.log.text.find("journal a.service\n"), std::string::npos) << details.log.text;
  ASSERT_EQ(systemd.remove("a.service", nullptr).kind, RemoveOutcome::Kind::Removed);
  EXPECT_EQ(systemd.listServiceUnits().names, (std::vector<std::string>{"b.service"}));
}

}  // namespace
}  // namespace unit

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
  process::Cancellation never;
  const ServiceDetails details = systemd.queryDetails("a.service", never);
  EXPECT_EQ(details.status.text, "systemctl status\nwarning status\n");
  EXPECT_NE(details.log.text.find("journal a.service\n"), std::string::npos) << details.log.text;
  ASSERT_EQ(systemd.remove("a.service", nullptr).kind, RemoveOutcome::Kind::Removed);
  EXPECT_EQ(systemd.listServiceUnits().names, (std::vector<std::string>{"b.service"}));
}

TEST(RealSystemd, OverwritesOnlyWhatTheLastListShowedOrItWroteItself) {
  StandInTools tools;
  tools.writeSystemctl();
  TempDir dir;
  RealSystemd systemd(dir.path());
  const ServiceConfig conf{"reports.service", "R", "root", "/bin/true", "/"};
  using Kind = CreateOutcome::Kind;
  using Reason = CreateRefusal::Reason;

  EXPECT_TRUE(systemd.listServiceUnits().names.empty());
  fixtures::writeFile(dir / "reports.service", "another administrator's\n");
  CreateOutcome outcome = systemd.create(conf, nullptr);
  ASSERT_EQ(outcome.kind, Kind::Refused);
  EXPECT_EQ(outcome.refusal->reason, Reason::AppearedSinceListed);
  EXPECT_EQ(fixtures::readFile(dir / "reports.service"), "another administrator's\n");

  // Read again, the list shows it: now it is the user's to overwrite.
  fixtures::waitForFileClockAfterChanges(dir.path(), {"reports.service"});
  EXPECT_EQ(systemd.listServiceUnits().names, std::vector<std::string>{"reports.service"});
  ASSERT_EQ(systemd.create(conf, nullptr).kind, Kind::Started);
  // Its own file may be written again without a list read in between (a corrected form).
  ASSERT_EQ(systemd.create(conf, nullptr).kind, Kind::Restarted);

  fixtures::writeFile(dir / "reports.service", "changed behind the list's back\n");
  outcome = systemd.create(conf, nullptr);
  ASSERT_EQ(outcome.kind, Kind::Refused);
  EXPECT_EQ(outcome.refusal->reason, Reason::ChangedSinceListed);
}

}  // namespace
}  // namespace unit

#include "unit/details.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/test_fixtures.h"

namespace unit {
namespace {

using testing::StandInTools;

const std::string statusHeading = "[yellow::b]===> 运行状态 (Systemd Status) <===[-:-]\n";
const std::string logHeading = "\n\n[green::b]===> 最近日志 (Journalctl -n 10) <===[-:-]\n";

TEST(FormatDisplayText, InsertsBothOutputsByteForByte) {
  EXPECT_EQ(formatDisplayText("", ""), statusHeading + logHeading);
  const std::string status = "● x.service\n   Active: [red]failed[-] 100%s\n\n";
  const std::string log = "\x1b[1mline\r\n\t[::b]\n";
  EXPECT_EQ(formatDisplayText(status, log), statusHeading + status + logHeading + log);
}

TEST(QueryServiceDetails, RunsStatusThenJournalAndShowsBothOutputs) {
  StandInTools tools;
  tools.writeTool("systemctl",
                  "echo 'Unit nginx.service could not be found.' >&2; echo 'out'; "
                  "echo 'err again' >&2; exit 4");
  tools.writeTool("journalctl", "echo '-- No entries --'; printf 'no newline'");

  const std::string text = queryServiceDetails("nginx.service");

  EXPECT_EQ(text, statusHeading + "Unit nginx.service could not be found.\nout\nerr again\n" +
                      logHeading + "-- No entries --\nno newline");
  EXPECT_EQ(tools.calls(),
            (std::vector<std::string>{"systemctl <status> <nginx.service> <-n> <0> <--no-pager>",
                                      "journalctl <-u> <nginx.service> <-n> <10> <--no-pager>"}));
}

TEST(QueryServiceDetails, AUnitNameThatLooksLikeAnOptionIsNeverReadAsOne) {
  StandInTools tools;
  tools.writeTool("systemctl", "true");
  tools.writeTool("journalctl", "true");
  queryServiceDetails("-Hhost.service");
  EXPECT_EQ(tools.calls(), (std::vector<std::string>{
                               "systemctl <status> <-n> <0> <--no-pager> <--> <-Hhost.service>",
                               "journalctl <-u> <-Hhost.service> <-n> <10> <--no-pager>"}));
}

TEST(QueryServiceDetails, MissingProgramLeavesItsSectionEmpty) {
  {
    StandInTools tools;
    tools.writeTool("journalctl", "echo 'log line'");
    EXPECT_EQ(queryServiceDetails("a.service"), statusHeading + logHeading + "log line\n");
  }
  {
    StandInTools tools;
    tools.writeTool("systemctl", "echo 'status line'");
    EXPECT_EQ(queryServiceDetails("a.service"), statusHeading + "status line\n" + logHeading);
  }
  {
    StandInTools tools;
    EXPECT_EQ(queryServiceDetails("a.service"), statusHeading + logHeading);
  }
}

}  // namespace
}  // namespace unit

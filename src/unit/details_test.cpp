/*
 * Checks how a unit's status and journal are fetched and joined into one display text. Most tests
 * write small shell scripts named systemctl and journalctl and let queryServiceDetails start them
 * as real processes; one passes a runner that only records. The recorded calls put each argument
 * in angle brackets, so a wrongly split or reordered argument shows. Order matters throughout:
 * systemctl comes first, and the journal follows only if the query was not cancelled.
 */
#include "unit/details.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::StandInTools;

// Both headings are spelled out again here, so a change to the text in formatDisplayText has to be
// made here as well.
const std::string statusHeading = "[yellow::b]===> 运行状态 (Systemd Status) <===[-:-]\n";
const std::string logHeading = "\n\n[green::b]===> 最近日志 (Journalctl -n 10) <===[-:-]\n";

/// The details as the programs on PATH give them.
ServiceDetails detailsOf(std::string_view serviceName,
                         const process::Cancellation* cancel = nullptr) {
  // Starts real processes, so the scripts a test needs must be written before this is called.
  process::ProcessRunner runner;
  return queryServiceDetails(serviceName, runner, cancel);
}

// Covers the whole way from query to text. Only the captured texts are used: exit statuses and a
// template's instances do not reach the result.
std::string queryText(std::string_view serviceName) {
  const ServiceDetails details = detailsOf(serviceName);
  return formatDisplayText(details.status.text, details.log.text);
}

// Square-bracket tags, a percent sign, an escape sequence and a carriage return must come through
// untouched: the outputs are neither escaped nor used as a format. Empty outputs still leave both
// headings.
TEST(FormatDisplayText, InsertsBothOutputsByteForByte) {
  EXPECT_EQ(formatDisplayText("", ""), statusHeading + logHeading);
  const std::string status = "● x.service\n   Active: [red]failed[-] 100%s\n\n";
  const std::string log = "\x1b[1mline\r\n\t[::b]\n";
  EXPECT_EQ(formatDisplayText(status, log), statusHeading + status + logHeading + log);
}

// Exit status 4 does not discard the output. Standard error is captured along with standard
// output, in the order written, and no newline is added to a journal that ends without one.
TEST(QueryServiceDetails, RunsStatusThenJournalAndShowsBothOutputs) {
  StandInTools tools;
  tools.writeTool("systemctl",
                  "echo 'Unit nginx.service could not be found.' >&2; echo 'out'; "
                  "echo 'err again' >&2; exit 4");
  tools.writeTool("journalctl", "echo '-- No entries --'; printf 'no newline'");

  const std::string text = queryText("nginx.service");

  EXPECT_EQ(text, statusHeading + "Unit nginx.service could not be found.\nout\nerr again\n" +
                      logHeading + "-- No entries --\nno newline");
  EXPECT_EQ(tools.calls(),
            (std::vector<std::string>{"systemctl <status> <nginx.service> <-n> <0> <--no-pager>",
                                      "journalctl <-u> <nginx.service> <-n> <10> <--no-pager>"}));
}

TEST(QueryServiceDetails, ATemplateGivesItsInstancesNotAStatus) {
  StandInTools tools;
  tools.writeTool("systemctl",
                  "echo 'web@a.service loaded active running Web a'; "
                  "echo '● web@b.service loaded failed failed Web b'; "
                  "echo 'web.service loaded active running Web'; "
                  "echo 'web@x\\x2dy.service loaded activating auto-restart W'");
  tools.writeTool("journalctl", "echo '-- No entries --'");

  const ServiceDetails details = detailsOf("web@.service");

  ASSERT_TRUE(details.instances);
  EXPECT_EQ(*details.instances, (std::vector<UnitInstance>{{"web@a.service", "active"},
                                                           {"web@b.service", "failed"},
                                                           {"web@x\\x2dy.service", "activating"}}));
  EXPECT_EQ(details.status.text, "");
  EXPECT_EQ(details.log.text, "-- No entries --\n");
  EXPECT_EQ(tools.calls(),
            (std::vector<std::string>{
                "systemctl <list-units> <--all> <--full> <--plain> <--no-legend> <--no-pager> "
                "<--type=service>",
                "journalctl <-u> <web@.service> <-n> <10> <--no-pager>"}));
  // An instance is asked about like any unit.
  EXPECT_FALSE(detailsOf("web@a.service").instances);
}

// systemctl would read a leading -H as its option for a remote host, so the name goes last, after
// "--". journalctl needs no such step, because -u takes the next argument whatever it is.
TEST(QueryServiceDetails, AUnitNameThatLooksLikeAnOptionIsNeverReadAsOne) {
  StandInTools tools;
  tools.writeTool("systemctl", "true");
  tools.writeTool("journalctl", "true");
  detailsOf("-Hhost.service");
  EXPECT_EQ(tools.calls(), (std::vector<std::string>{
                               "systemctl <status> <-n> <0> <--no-pager> <--> <-Hhost.service>",
                               "journalctl <-u> <-Hhost.service> <-n> <10> <--no-pager>"}));
}

// No process starts here: the texts come from the runner passed in, which shows that the query
// goes through the interface for both commands.
TEST(QueryServiceDetails, AsksThroughTheRunnerThatCreationAndRemovalUse) {
  fixtures::RecordingRunner runner;
  runner.setCapture("systemctl", "status text\n");
  runner.setCapture("journalctl", "journal text\n");

  const ServiceDetails details = queryServiceDetails("a.service", runner);

  EXPECT_EQ(details.status.text, "status text\n");
  EXPECT_EQ(details.log.text, "journal text\n");
  EXPECT_EQ(runner.captures(),
            (std::vector<std::string>{"systemctl <status> <a.service> <-n> <0> <--no-pager>",
                                      "journalctl <-u> <a.service> <-n> <10> <--no-pager>"}));
}

// A program that cannot be started counts as empty output, and the other one is still run and
// shown. Each block has its own tools, so a script from one is not there for the next.
TEST(QueryServiceDetails, MissingProgramLeavesItsSectionEmpty) {
  {
    StandInTools tools;
    tools.writeTool("journalctl", "echo 'log line'");
    EXPECT_EQ(queryText("a.service"), statusHeading + logHeading + "log line\n");
  }
  {
    StandInTools tools;
    tools.writeTool("systemctl", "echo 'status line'");
    EXPECT_EQ(queryText("a.service"), statusHeading + "status line\n" + logHeading);
  }
  {
    StandInTools tools;
    EXPECT_EQ(queryText("a.service"), statusHeading + logHeading);
  }
}

}  // namespace
}  // namespace unit

namespace unit {
namespace {

// The exec makes sleep replace the shell, so the process killed is the sleeping one itself and no
// child is left holding the output open.
TEST(QueryServiceDetails, ACancelledQueryKillsItsCommandAndSkipsTheJournal) {
  fixtures::StandInTools tools;
  tools.writeTool("systemctl", "echo started; exec sleep 60");
  tools.writeTool("journalctl", "echo journal");
  process::Cancellation cancel;
  // Waits for the first recorded call, so that the cancel hits a running command and not a query
  // yet to begin. The thread uses tools and cancel by reference and is joined before either goes
  // away.
  std::thread canceller([&] {
    // Once the status call runs.
    while (tools.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel.cancel();
  });
  const ServiceDetails details = detailsOf("a.service", &cancel);
  canceller.join();
  // One call means that journalctl was never started, not merely that its output was dropped.
  EXPECT_EQ(tools.calls().size(), 1u);
  EXPECT_EQ(details.log.text, "");
}

}  // namespace
}  // namespace unit

#include "unit/unit_failure.h"

#include <gtest/gtest.h>

namespace unit {
namespace {

using Code = UnitFailure::MainCode;

TEST(FailureOf, ReadsWhatSystemdSaidOnceAndKeepsDefaultsForWhatItDidNotSay) {
  const struct {
    const char* properties;
    UnitFailure failure;
  } cases[] = {
      {.properties = "ExecMainCode=1\nExecMainStatus=203\nResult=exit-code\nActiveState=failed\n"
                     "SubState=failed\nNRestarts=0\n",
       .failure = {.mainCode = Code::Exited,
                   .mainStatus = 203,
                   .result = "exit-code",
                   .activeState = "failed",
                   .subState = "failed"}},
      {.properties = "ExecMainCode=2\nExecMainStatus=9\nResult=signal\n",
       .failure = {.mainCode = Code::Killed, .mainStatus = 9, .result = "signal"}},
      {.properties = "ExecMainCode=3\nExecMainStatus=6\n",
       .failure = {.mainCode = Code::Dumped, .mainStatus = 6}},
      // systemd gave up: the restarts before it are final.
      {.properties = "ExecMainCode=1\nExecMainStatus=1\nResult=start-limit-hit\nNRestarts=5\n",
       .failure =
           {.mainCode = Code::Exited, .mainStatus = 1, .result = "start-limit-hit", .restarts = 5}},
      // The main process never ended.
      {.properties = "ExecMainCode=0\nExecMainStatus=0\nActiveState=activating\nSubState=start\n",
       .failure = {.mainStatus = 0, .activeState = "activating", .subState = "start"}},
      // What is no number as systemctl prints one is not taken for one.
      {.properties = "ExecMainCode=1\nExecMainStatus=x\nNRestarts=-1\n",
       .failure = {.mainCode = Code::Exited}},
      {.properties = "ExecMainCode=7\nExecMainStatus=65536\nNRestarts=4294967296\n", .failure = {}},
      {.properties = "", .failure = {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(parseProperties(c.properties)), c.failure) << c.properties;
  }
  EXPECT_TRUE(failureOf(parseProperties("Result=start-limit-hit\n")).startLimitHit());
  EXPECT_FALSE(failureOf(parseProperties("Result=exit-code\n")).startLimitHit());
  // Failed after restarts: the start limit ended them, though Result keeps "exit-code".
  EXPECT_TRUE(failureOf(parseProperties("Result=exit-code\nActiveState=failed\nNRestarts=5\n"))
                  .gaveUpRestarting());
  EXPECT_FALSE(failureOf(parseProperties("Result=exit-code\nActiveState=failed\nNRestarts=0\n"))
                   .gaveUpRestarting());
  EXPECT_FALSE(
      failureOf(parseProperties("ActiveState=activating\nSubState=auto-restart\nNRestarts=2\n"))
          .gaveUpRestarting());
}

TEST(ExitStatusName, GivesSystemdsNamesAndNoneForTheProgramsOwnStatuses) {
  const struct {
    int status;
    std::string_view name;
  } cases[] = {
      {.status = 0, .name = "SUCCESS"},     {.status = 1, .name = "FAILURE"},
      {.status = 200, .name = "CHDIR"},     {.status = 203, .name = "EXEC"},
      {.status = 217, .name = "USER"},      {.status = 245, .name = "BPF"},
      {.status = 255, .name = "EXCEPTION"}, {.status = 3, .name = ""},
      {.status = 223, .name = ""},          {.status = 246, .name = ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exitStatusName(c.status), c.name) << c.status;
}

}  // namespace
}  // namespace unit

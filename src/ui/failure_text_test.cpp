#include "ui/failure_text.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/unit_failure.h"

namespace ui {
namespace {

TEST(FailureText, SaysInFewWordsWhySystemdsUnitDidNotKeepRunning) {
  const struct {
    const char* properties;
    std::string account;
  } cases[] = {
      {"ExecMainCode=1\nExecMainStatus=203\nResult=exit-code\n", "203/EXEC 程序无法执行"},
      {"ExecMainCode=1\nExecMainStatus=200\n", "200/CHDIR 无法进入工作目录"},
      {"ExecMainCode=1\nExecMainStatus=217\n", "217/USER 用户不存在或无法切换"},
      {"ExecMainCode=1\nExecMainStatus=216\n", "216/GROUP 无法切换到用户的组"},
      {"ExecMainCode=1\nExecMainStatus=209\n", "209/STDOUT 无法设置标准输出"},
      {"ExecMainCode=1\nExecMainStatus=227\n", "227/NO_NEW_PRIVILEGES systemd 在运行程序前失败"},
      {"ExecMainCode=1\nExecMainStatus=1\n", "1/FAILURE 程序以失败状态退出"},
      {"ExecMainCode=1\nExecMainStatus=0\n", "0/SUCCESS 程序运行后正常退出了"},
      // The program's own statuses have no name in systemd's list.
      {"ExecMainCode=1\nExecMainStatus=3\n", "程序以退出码 3 退出"},
      {"ExecMainCode=1\nExecMainStatus=223\n", "程序以退出码 223 退出"},
      {"ExecMainCode=1\nExecMainStatus=255\n", "程序以退出码 255 退出"},
      {"ExecMainCode=2\nExecMainStatus=11\n", "程序被信号 SIGSEGV 终止"},
      {"ExecMainCode=3\nExecMainStatus=6\n", "程序被信号 SIGABRT 终止 (已转储核心)"},
      // systemd may go on restarting it: the count is what the watch saw last.
      {"ExecMainCode=1\nExecMainStatus=1\nNRestarts=5\n",
       "1/FAILURE 程序以失败状态退出，观察结束时已重启 5 次"},
      {"ExecMainCode=1\nExecMainStatus=1\nNRestarts=0\n", "1/FAILURE 程序以失败状态退出"},
      // It gave up: the count is final, and the last run's end is said first.
      {"ExecMainCode=1\nExecMainStatus=203\nResult=start-limit-hit\nNRestarts=5\n",
       "203/EXEC 程序无法执行；重启 5 次后启动过于频繁，systemd 不再重试 (start-limit-hit)"},
      // As systemd 252 shows it once the start limit stopped the restarts: Result keeps the
      // first failure's.
      {"ExecMainCode=1\nExecMainStatus=203\nResult=exit-code\nNRestarts=5\nActiveState=failed\n"
       "SubState=failed\n",
       "203/EXEC 程序无法执行；重启 5 次后启动过于频繁，systemd 不再重试"},
      // Between two runs it is not given up.
      {"ExecMainCode=1\nExecMainStatus=203\nResult=exit-code\nNRestarts=1\n"
       "ActiveState=activating\nSubState=auto-restart\n",
       "203/EXEC 程序无法执行，观察结束时已重启 1 次"},
      // The main process never ended: systemd's result, else the unit's state.
      {"ExecMainCode=0\nExecMainStatus=0\nResult=start-limit-hit\n",
       "启动过于频繁，systemd 不再重试 (start-limit-hit)"},
      {"ExecMainCode=0\nResult=timeout\n", "启动超时 (timeout)"},
      {"ExecMainCode=0\nResult=resources\n", "systemd 无法为它准备所需的资源 (resources)"},
      {"ExecMainCode=0\nResult=protocol\n", "systemd 的结果: protocol"},
      {"ActiveState=activating\nSubState=start\nResult=success\nExecMainCode=0\n",
       "状态: activating (start)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureText(unit::failureOf(unit::parseProperties(c.properties))), c.account)
        << c.properties;
  }
}

TEST(FailureText, EveryStatusSystemdNamesHasAMeaningButTheCatchAll) {
  for (int status = 0; status < 255; ++status) {
    if (unit::exitStatusName(status).empty()) continue;
    EXPECT_FALSE(exitStatusMeaning(status).empty())
        << status << "/" << unit::exitStatusName(status);
  }
  EXPECT_TRUE(exitStatusMeaning(3).empty());
}

}  // namespace
}  // namespace ui

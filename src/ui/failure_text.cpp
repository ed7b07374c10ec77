#include "ui/failure_text.h"

#include <string.h>

#include <optional>
#include <string>

namespace ui {

std::string_view exitStatusMeaning(int status) {
  // The statuses a simple service (a program, a user, a working directory) meets.
  switch (status) {
    case 0:
      return "程序运行后正常退出了";
    case 1:
      return "程序以失败状态退出";
    case 200:
      return "无法进入工作目录";
    case 203:
      return "程序无法执行";
    case 204:
      return "内存不足";
    case 208:
      return "无法设置标准输入";
    case 209:
      return "无法设置标准输出";
    case 216:
      return "无法切换到用户的组";
    case 217:
      return "用户不存在或无法切换";
    case 219:
      return "无法建立控制组";
    case 222:
      return "无法设置标准错误输出";
    default:
      break;
  }
  // systemd's own statuses: a step before the program ran failed.
  if (status >= 200 && status < 255 && !unit::exitStatusName(status).empty()) {
    return "systemd 在运行程序前失败";
  }
  return {};
}

namespace {

using MainCode = unit::UnitFailure::MainCode;

/// How the main process ended ("203/EXEC 程序无法执行"); empty when it has not ended.
std::string mainProcessAccount(const unit::UnitFailure& failure) {
  const std::optional<int>& status = failure.mainStatus;
  if (failure.mainCode == MainCode::Exited && status) {
    const std::string_view name = unit::exitStatusName(*status);
    const std::string_view meaning = exitStatusMeaning(*status);
    if (name.empty() || meaning.empty()) {
      return "程序以退出码 " + std::to_string(*status) + " 退出";
    }
    return std::to_string(*status) + "/" + std::string(name) + " " + std::string(meaning);
  }
  if (failure.mainCode == MainCode::Killed || failure.mainCode == MainCode::Dumped) {
    const char* name = status ? sigabbrev_np(*status) : nullptr;
    const std::string signal = name != nullptr ? std::string("SIG") + name
                               : status        ? std::to_string(*status)
                                               : std::string("?");
    return "程序被信号 " + signal + " 终止" +
           (failure.mainCode == MainCode::Dumped ? " (已转储核心)" : "");
  }
  return {};
}

/// What systemd says of the unit when its main process did not end: its result, or its state.
std::string resultAccount(const unit::UnitFailure& failure) {
  const std::string& result = failure.result;
  if (result == "timeout") return "启动超时 (timeout)";
  if (result == "resources") return "systemd 无法为它准备所需的资源 (resources)";
  if (!result.empty() && result != "success") return "systemd 的结果: " + result;
  std::string state = failure.activeState;
  if (!failure.subState.empty()) state += " (" + failure.subState + ")";
  return "状态: " + state;
}

}  // namespace

std::string failureText(const unit::UnitFailure& failure) {
  const std::string main = mainProcessAccount(failure);
  if (failure.gaveUpRestarting()) {
    // systemd restarts it no more: the count is final.
    const std::string limit =
        (failure.restarts > 0 ? "重启 " + std::to_string(failure.restarts) + " 次后" : "") +
        "启动过于频繁，systemd 不再重试" + (failure.startLimitHit() ? " (start-limit-hit)" : "");
    return main.empty() ? limit : main + "；" + limit;
  }
  std::string text = main.empty() ? resultAccount(failure) : main;
  // systemd may go on restarting it after the watch.
  if (failure.restarts > 0) {
    text += "，观察结束时已重启 " + std::to_string(failure.restarts) + " 次";
  }
  return text;
}

}  // namespace ui

#pragma once

#include <string>
#include <string_view>

#include "unit/unit_failure.h"

namespace ui {

/// systemd's account of a unit that did not keep running, in few words: how the main process
/// ended, with the status's name and what it means ("203/EXEC 程序无法执行", "程序以退出码 3
/// 退出", "程序被信号 SIGSEGV 终止"), else systemd's result or the unit's state. A unit that
/// systemd restarts no more (its start limit) says so, with the restarts before it; else the
/// restarts are those seen when the watch ended ("，观察结束时已重启 2 次"): systemd may go on
/// restarting it.
std::string failureText(const unit::UnitFailure& failure);

/// What an exit status means, in a few words, for the statuses a simple service meets (0, 1,
/// 200/CHDIR, 203/EXEC, 217/USER, ...; any other of systemd's own says that a step before the
/// program ran failed); empty for a status of the program's own.
std::string_view exitStatusMeaning(int status);

}  // namespace ui

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "unit/systemctl.h"

namespace unit {

/// What systemd says of a unit that did not keep running, read once from systemctl show
/// (ExecMainCode, ExecMainStatus, Result, ActiveState, SubState, NRestarts). The words for it
/// are the interface's.
struct UnitFailure {
  /// How the main process ended (ExecMainCode: CLD_EXITED, CLD_KILLED, CLD_DUMPED; 0 while it
  /// has not ended).
  enum class MainCode { NotEnded, Exited, Killed, Dumped };
  MainCode mainCode = MainCode::NotEnded;
  /// ExecMainStatus: the exit status, or the signal's number; absent when systemd printed none.
  std::optional<int> mainStatus{};
  /// systemd's result of the last run ("exit-code", "signal", "start-limit-hit").
  std::string result{};
  std::string activeState{};
  std::string subState{};
  /// How often systemd had restarted the unit when it was asked (NRestarts).
  unsigned restarts = 0;

  /// Whether systemd gave up restarting it: it was started too often.
  bool startLimitHit() const { return result == "start-limit-hit"; }
  bool operator==(const UnitFailure&) const = default;
};

/// The properties systemd is asked for to read a UnitFailure.
inline constexpr std::string_view failureProperties =
    "ActiveState,SubState,Result,NRestarts,ExecMainCode,ExecMainStatus";

/// Reads what systemd said in `properties`; a value it did not print keeps its default.
UnitFailure failureOf(const Properties& properties);

/// systemd's name of an exit status, as systemctl status shows it ("EXEC" for 203, "SUCCESS"
/// for 0); empty for a status without one.
std::string_view exitStatusName(int status);

}  // namespace unit

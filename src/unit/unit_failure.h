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

  /// Whether systemd says it hit the start limit: a start refused for coming too often.
  bool startLimitHit() const { return result == "start-limit-hit"; }
  /// Whether systemd restarts it no more: its start limit hit, or failed after restarts (the
  /// unit restarts on failure, so only the start limit ends that; Result keeps the first
  /// failure's, "exit-code", as systemd 252 shows after "Start request repeated too quickly").
  bool gaveUpRestarting() const {
    return startLimitHit() || (activeState == "failed" && restarts > 0);
  }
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

#include "unit/creation_watch.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "unit/creation.h"
#include "unit/unit_failure.h"
#include "unit/unit_state.h"

namespace unit::creating {

namespace {

/// What tells whether a started unit keeps running, and why not.
constexpr std::string_view runningProperties =
    "ActiveState,SubState,MainPID,Result,NRestarts,ExecMainCode,ExecMainStatus";

/// systemd's account of a unit that was restarted after a failure and runs again: the main
/// process's exit is known only between two runs, so the unit is watched a moment longer for one
/// (a program that ends at once is soon caught between runs, or in its start limit); else the
/// account of the run that failed (with how often it was restarted).
UnitFailure accountOfARestartedUnit(const UnitCalls& unit, const Properties& running) {
  constexpr auto step = std::chrono::milliseconds(50);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    if (!unit.settle(step)) break;
    const ShownUnit now = unit.show(runningProperties);
    if (now.error) break;
    if (activeStateOf(now.properties) != ActiveState::Active) return failureOf(now.properties);
  }
  return failureOf(running);
}

/// One look at a started unit, `last` at the end of the settle time: the end of the creation
/// when it no longer runs as it should.
Ending judgeStartedUnit(const UnitCalls& unit, const Properties& state, bool last) {
  const ActiveState active = activeStateOf(state);
  const bool restarted =
      !property(state, "NRestarts").empty() && property(state, "NRestarts") != "0";
  if (restarted && active == ActiveState::Active) {
    // It failed and runs again: its account is that of a run that ended.
    return CreateOutcome{.kind = Kind::NotRunning, .failure = accountOfARestartedUnit(unit, state)};
  }
  // A simple service runs while its main process does: "active (exited)" is a program that
  // ended (RemainAfterExit=yes keeps the unit active), whatever ActiveState says.
  const bool running = isMainProcessRunning(state);
  if (!running || restarted || (last && active != ActiveState::Active)) {
    return CreateOutcome{.kind = Kind::NotRunning, .failure = failureOf(state)};
  }
  return std::nullopt;
}

}  // namespace

// The checks keep to their times: the time a check takes comes off the wait for the next, and
// the last one starts a check's time early, so the watch costs the settle time, not five checks
// more.
Ending watchSettling(const UnitCalls& unit) {
  constexpr auto step = settleTime / 5;
  auto checkTook = std::chrono::milliseconds(0);
  for (auto waited = std::chrono::milliseconds(0); waited < settleTime; waited += step) {
    // The last check starts a check's time early, so that its answer comes at the settle time.
    const bool last = waited + step >= settleTime;
    const auto wait = step - checkTook * (last ? 2 : 1);
    if (!unit.settle(std::max(wait, std::chrono::milliseconds(0)))) {
      return failed(Kind::Interrupted, interruptedError());
    }
    const auto checkStarted = std::chrono::steady_clock::now();
    const ShownUnit now = unit.show(runningProperties);
    checkTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - checkStarted);
    if (Ending ended = interrupted(now.error)) return ended;
    if (now.error) return failed(Kind::StartFailed, *now.error);
    if (Ending ended = judgeStartedUnit(unit, now.properties, last)) {
      return ended;
    }
  }
  return std::nullopt;
}

}  // namespace unit::creating

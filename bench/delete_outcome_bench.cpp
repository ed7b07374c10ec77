// How much longer deleting a service through the dialog takes than the same systemctl calls
// take in a shell, against a real systemd: a throwaway container (scripts/container.sh) is
// booted once, the tool runs inside it on a pseudo-terminal, and each pair of measurements is
// taken one right after the other, for a running, enabled unit each (written, enabled and
// started untimed beforehand):
//
//   tool:  the delete button is clicked with 0bench-tool-N as the first entry of the list (the
//          names sort before the container's own), and the time runs from the Enter on
//          "确定删除" until the screen, as libvterm decodes it, shows the outcome the user
//          sees: the dialog gone and the unit out of the list;
//   shell: for 0bench-shell-N,
//            sh -c 'CHECKS; systemctl stop U && systemctl disable U && rm /etc/systemd/system/U &&
//                   systemctl daemon-reload; systemctl reset-failed U;
//                   systemctl show U --property=LoadState,ActiveState'
//          run by a bash kept running inside the same container (a shell at its prompt), with
//          the tool's environment and the output on a pipe, timed by bash itself
//          ($EPOCHREALTIME).
//
// CHECKS are the tool's own questions, asked by the shell too: whether systemd answers (a show
// of its version), one show of the unit with the properties that decide the deletion, and which
// running units have edits on disk that the reload applies. The tool's disable makes no reload
// of its own (--no-reload), the shell's does, as an administrator's would; the tool forgets a
// failed state before the file goes, the shell after the reload. The tool's lines ("正在执行:
// systemctl stop", ...) are timed as they first appear, to show where its time goes. The two halves
// of a pair alternate in order, and the ratio is taken pair by pair. The unit of the next pair is
// made before the deletion, so that the list the tool rebuilds shows it first, and the details the
// tool then queries are awaited, untimed.
//
// Set in the environment TOLVANE_BENCH_RUNS=N, the pairs to measure (10), and those that
// in_container.h lists (another tool, a wrapper, a running container).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "container.h"
#include "harness.h"
#include "in_container.h"
#include "main_screen.h"
#include "unit/removal_plan.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchcontainer::median;
using benchcontainer::quantile;
using benchcontainer::Shell;
using e2e::listShows;
using systemtest::runInContainer;
using systemtest::shellInContainer;

const std::string kUnitDir = "/etc/systemd/system/";

const std::string kUnitFile =
    "[Unit]\nDescription=Tolvane Service\nAfter=network.target\n\n"
    "[Service]\nType=simple\nUser=root\nExecStart=/bin/sleep 1000\nRestart=on-failure\n"
    "WorkingDirectory=/bin\n\n"
    "[Install]\nWantedBy=multi-user.target\n";

/// More than the tool's wait for a held key (75 ms): whatever the tool still writes for a key
/// lands before the next step.
constexpr std::chrono::milliseconds kPause{120};

/// The lines the tool writes while it deletes, in their order; each is timed as it first
/// appears on the screen.
enum Step { Stop, Disable, Reload, Outcome, StepCount };
const char* const kStepText[] = {"正在执行: systemctl stop", "正在执行: systemctl disable",
                                 "正在执行: systemctl daemon-reload"};

/// Whatever is left of `unit` goes: stopped, disabled, removed, forgotten; systemd reloaded.
void removeUnit(const std::string& unit) {
  static_cast<void>(shellInContainer(
      "systemctl stop '" + unit + "'; systemctl disable '" + unit + "'; rm -f '" + kUnitDir + unit +
      "'; systemctl daemon-reload; systemctl reset-failed '" + unit + "'"));
}

void removeLeftovers() {
  static_cast<void>(shellInContainer(
      "cd " + kUnitDir +
      " && for u in 0bench-tool-*.service 0bench-shell-*.service;"
      " do [ -e \"$u\" ] || continue; systemctl stop \"$u\"; systemctl disable \"$u\";"
      " rm -f \"$u\"; systemctl reset-failed \"$u\"; done; systemctl daemon-reload"));
}

/// Writes, enables and starts `unit`, untimed.
bool makeUnit(const std::string& unit) {
  return runInContainer({"sh", "-c",
                         "printf %s \"$1\" > \"$2\" && systemctl daemon-reload && "
                         "systemctl enable --now \"$3\" >/dev/null 2>&1 && systemctl is-active "
                         "\"$3\"",
                         "sh", kUnitFile, kUnitDir + unit, unit})
             .output == "active\n";
}

std::string unitName(const char* who, int run) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", run);
  return std::string("0bench-") + who + "-" + number + ".service";
}

/// The times from the Enter until each step's line first appeared, in seconds.
using StepTimes = std::array<std::optional<double>, StepCount>;

/// Presses Enter on "确定删除" and reads the tool's output until the dialog is gone and `unit`
/// is out of the list, noting when each step's line first showed.
::testing::AssertionResult confirmAndWait(e2e::TerminalSession& t, const std::string& unit,
                                          StepTimes& times) {
  times = {};
  const auto start = Clock::now();
  t.key(e2e::Key::Enter);
  const auto deadline = start + e2e::TerminalSession::defaultDeadline;
  std::size_t read = t.terminalOutput().size();
  for (;;) {
    t.pump(std::chrono::milliseconds(50));
    if (t.terminalOutput().size() != read) {
      read = t.terminalOutput().size();
      const double now = std::chrono::duration<double>(Clock::now() - start).count();
      for (int step = Stop; step < Outcome; ++step) {
        if (!times[step] && t.contains(kStepText[step])) times[step] = now;
      }
      if (t.contains("删除失败") || t.contains("仍有进程") || t.contains("仍为")) {
        return ::testing::AssertionFailure() << unit << " was not deleted\n" << t.dump();
      }
      if (!t.contains("确定删除") && !listShows(t, unit)) {
        times[Outcome] = now;
        return ::testing::AssertionSuccess();
      }
    }
    if (t.exitCode() || t.termSignal() || Clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << "no outcome for " << unit << " (" << t.exitDescription() << ")\n"
             << t.dump();
    }
  }
}

/// Waits until the list shows `next` and the details of the first unit have come: the tool is
/// ready for the next pair.
::testing::AssertionResult waitForNextDetails(e2e::TerminalSession& t, const std::string& next) {
  return t.waitFor(
      [&] {
        return e2e::detailsText(t).find(e2e::statusHeading) != std::string::npos &&
               listShows(t, next);
      },
      "the next unit's details");
}

/// The shell's deletion of `unit` with the checks and calls the tool makes, as an administrator
/// would type them: the unit made and started (untimed), then systemd's version, the unit's
/// properties that decide the deletion, which running units have edits pending, the stop, the
/// disable (with the reload it makes of its own accord), the removal, the reload, the
/// reset-failed and a show, timed into `seconds`. False when the file is still there afterwards.
bool shellDeletes(Shell& shell, const std::string& unit, double& seconds) {
  if (!makeUnit(unit)) return false;
  const std::string checks =
      "systemctl show --property=Version >/dev/null; systemctl show " + unit +
      " --property=" + std::string(unit::removalQuestion) +
      " >/dev/null; systemctl show --property=Id,NeedDaemonReload "
      "--state=active,activating,reloading --type=service,socket,timer,path -- \"*\" >/dev/null; ";
  seconds = shell.seconds("sh -c '" + checks + "systemctl stop " + unit + " && systemctl disable " +
                          unit + " && rm " + kUnitDir + unit +
                          " && systemctl daemon-reload; systemctl reset-failed " + unit +
                          "; systemctl show " + unit + " --property=LoadState,ActiveState' 2>&1");
  return seconds > 0 && runInContainer({"test", "-e", kUnitDir + unit}).exitCode != 0;
}

// Each iteration is one pair: the tool's time from the Enter to the shown outcome (the
// iteration's time) and the shell's time for the same calls, in alternating order.
void BM_DeleteOutcome(benchmark::State& state) {
  if (auto reason = systemtest::containerUnavailable()) {
    state.SkipWithError(("no container: " + *reason).c_str());
    return;
  }
  removeLeftovers();
  if (!makeUnit(unitName("tool", 0))) {
    state.SkipWithError("the first unit did not start");
    return;
  }
  auto t = benchcontainer::startTool();
  const auto fail = [&](const ::testing::AssertionResult& result) {
    state.SkipWithError(result.message());
  };
  if (auto r = t->waitForText(e2e::statusHeading); !r) return fail(r);
  t->settle(kPause);
  Shell shell;
  // Its first commands load what they need from disk: not measured.
  static_cast<void>(shell.seconds("systemctl show init.scope >/dev/null 2>&1; sleep 0"));

  benchcontainer::Pairs pairs;
  std::map<Step, std::vector<double>> steps;  // step -> its time since the step before
  int run = 0;
  for (auto _ : state) {
    const std::string toolUnit = unitName("tool", run);
    const std::string nextTool = unitName("tool", run + 1);
    const std::string shellUnit = unitName("shell", run);
    const bool shellFirst = run % 2 == 1;
    ++run;

    double shellTime = 0;
    const auto measureShell = [&] { return shellDeletes(shell, shellUnit, shellTime); };
    if (shellFirst && !measureShell()) {
      state.SkipWithError(("the shell did not delete " + shellUnit).c_str());
      return;
    }

    // The next pair's unit, first in the list once this one is gone.
    if (!makeUnit(nextTool)) {
      state.SkipWithError(("did not start " + nextTool).c_str());
      return;
    }
    t->click(e2e::MainLayout(*t).buttonCentre(1));
    if (auto r = t->waitForText("确定删除"); !r) return fail(r);
    if (auto r = t->waitForText(toolUnit); !r) return fail(r);
    t->settle(kPause);
    StepTimes times;
    if (auto r = confirmAndWait(*t, toolUnit, times); !r) return fail(r);
    state.SetIterationTime(*times[Outcome]);
    if (auto r = waitForNextDetails(*t, nextTool); !r) return fail(r);
    t->settle(kPause);

    if (!shellFirst && !measureShell()) {
      state.SkipWithError(("the shell did not delete " + shellUnit).c_str());
      return;
    }
    pairs.add(*times[Outcome], shellTime);
    benchcontainer::addStepTimes(steps, times, {Stop, Disable, Reload, Outcome});
    removeUnit(shellUnit);
  }
  removeUnit(unitName("tool", run));
  if (!pairs.tool.empty()) {
    pairs.report(state, 0.75);
    // Medians of the steps, each from the line before it: the Enter to "stop" (the checks: the
    // probe, the show, the file system), the stop, the disable, then the reload, the
    // reset-failed and the last show until the outcome shows.
    benchcontainer::reportSteps(state, steps,
                                {{Stop, "to_stop_ms"},
                                 {Disable, "stop_ms"},
                                 {Reload, "disable_ms"},
                                 {Outcome, "to_end_ms"}});
  }
  t->ctrl('c');
  static_cast<void>(t->waitForExit());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("BM_DeleteOutcome", BM_DeleteOutcome)
      ->Iterations(benchcontainer::iterationsFrom("TOLVANE_BENCH_RUNS", 10))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return benchcontainer::runBenchmarks([] { return true; });
}

// How much longer creating a service through the form takes than the same three systemctl calls
// and the same second of watching take in a shell, against a real systemd: a throwaway
// container (scripts/container.sh) is booted once, the tool runs inside it on a
// pseudo-terminal, and each pair of measurements is taken one right after the other, for a
// fresh unit each:
//
//   tool:  the form is filled in (name bench-tool-N, command /bin/sleep 1000, the
//          other fields as they come: description "Tolvane Service", user root); the time runs
//          from the Enter on its submit button until the screen, as libvterm decodes it, shows
//          the outcome the user sees: the form gone and the new unit in the list (the green
//          "成功创建并启动" line, when it ever reaches the screen, is timed too);
//   shell: for bench-shell-N, whose unit file (the one the form writes, checked against
//          the tool's) is written first, untimed,
//            sh -c 'systemctl daemon-reload && systemctl enable U && systemctl start U && sleep 1'
//          run by a bash kept running inside the same container (a shell at its prompt), with
//          the tool's environment and the output on a pipe, timed by bash itself
//          ($EPOCHREALTIME), so that handing it the line is not counted.
//
// The two halves of a pair alternate in order, and the ratio is taken pair by pair. Between
// measurements, untimed, both units are stopped, disabled and removed and systemd reloaded,
// and the tool's details of the first listed unit (which it queries after a creation) are
// awaited. Where the tool's time goes shows in the lines it writes while it works ("正在执行:
// systemctl daemon-reload", ... "正在确认服务是否保持运行"): each is timed as it first appears.
// One `systemctl show` of the kind the tool runs (once before it writes, five times while it
// watches) is timed by the shell in each pair as well.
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

namespace {

using Clock = std::chrono::steady_clock;
using benchcontainer::median;
using benchcontainer::quantile;
using benchcontainer::Shell;
using e2e::listShows;
using systemtest::runInContainer;
using systemtest::shellInContainer;

const std::string kUnitDir = "/etc/systemd/system/";
constexpr const char* kCommand = "/bin/sleep 1000";

/// What the form writes for kCommand with its other fields untouched, inside the container
/// (no SUDO_USER: root; the working directory is the program's folder).
const std::string kUnitFile =
    "[Unit]\nDescription=Tolvane Service\nAfter=network.target\n\n"
    "[Service]\nType=simple\nUser=root\nExecStart=/bin/sleep 1000\nRestart=on-failure\n"
    "WorkingDirectory=/bin\n\n"
    "[Install]\nWantedBy=multi-user.target\n";

/// More than the tool's wait for a held key (75 ms): every key is a single press, and whatever
/// the tool still writes for it lands before the next step.
constexpr std::chrono::milliseconds kPause{120};

/// The lines the tool writes in its details pane while it creates, in their order; each is
/// timed as it first appears on the screen.
enum Step { Enable, Reload, Start, Settling, Green, Outcome, StepCount };
const char* const kStepText[] = {"正在执行: systemctl enable", "正在执行: systemctl daemon-reload",
                                 "正在执行: systemctl start", "正在确认服务是否保持运行",
                                 "成功创建并启动"};

/// Stops, disables and removes `unit`, and reloads systemd; whatever is left of it goes.
void removeUnit(const std::string& unit) {
  static_cast<void>(shellInContainer(
      "systemctl stop '" + unit + "'; systemctl disable '" + unit + "'; rm -f '" + kUnitDir + unit +
      "'; systemctl reset-failed '" + unit + "'; systemctl daemon-reload"));
}

/// Takes away the units an earlier, interrupted run may have left in a reused container.
void removeLeftovers() {
  static_cast<void>(shellInContainer(
      "cd " + kUnitDir +
      " && for u in bench-tool-*.service bench-shell-*.service;"
      " do [ -e \"$u\" ] || continue; systemctl stop \"$u\"; systemctl disable \"$u\";"
      " rm -f \"$u\"; systemctl reset-failed \"$u\"; done; systemctl daemon-reload"));
}

/// The times from the Enter until each step's line first appeared, in seconds.
using StepTimes = std::array<std::optional<double>, StepCount>;

/// Opens the form, fills it in for `name` and leaves the focus on its submit button.
::testing::AssertionResult fillInForm(e2e::TerminalSession& t, const std::string& name) {
  t.click(e2e::MainLayout(t).buttonCentre(0));
  if (auto r = t.waitForText(" 新建服务 "); !r) return r;
  t.send(name);
  t.key(e2e::Key::Tab);
  t.key(e2e::Key::Tab);
  t.send(kCommand);
  t.key(e2e::Key::Tab);
  t.key(e2e::Key::Tab);
  if (auto r = t.waitForText(kCommand); !r) return r;
  if (auto r = t.waitForText(name); !r) return r;
  t.settle(kPause);
  return ::testing::AssertionSuccess();
}

/// Presses Enter on the submit button and reads the tool's output until the form is gone and
/// `unit` is listed, noting when each step's line first showed. The screen is looked at only
/// after output arrived, so that the benchmark takes no core from the tool while it works.
::testing::AssertionResult submitAndWait(e2e::TerminalSession& t, const std::string& unit,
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
      for (int step = Enable; step < Outcome; ++step) {
        if (!times[step] && t.contains(kStepText[step])) times[step] = now;
      }
      if (t.contains("创建失败") || t.contains("错误:")) {
        return ::testing::AssertionFailure() << unit << " was not created\n" << t.dump();
      }
      if (!t.contains(" 新建服务 ") && listShows(t, unit)) {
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

std::string unitName(const char* who, int run) {
  return std::string("bench-") + who + "-" + std::to_string(run) + ".service";
}

/// Writes kUnitFile as `unit`, untimed.
bool writeUnitFile(const std::string& unit) {
  return runInContainer({"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", kUnitFile, kUnitDir + unit})
             .exitCode == 0;
}

/// What the pairs measured, for the counters.
struct Measures {
  benchcontainer::Pairs pairs;
  std::vector<double> show;
  std::map<Step, std::vector<double>> steps;  // step -> its time since the step before
  int greenShown = 0;
  int greenSent = 0;

  /// One pair: the tool's step times, the shell's time, one systemctl show's.
  void add(const StepTimes& times, double shellTime, double showTime) {
    pairs.add(*times[Outcome], shellTime);
    show.push_back(showTime);
    if (times[Green]) ++greenShown;
    benchcontainer::addStepTimes(steps, times, {Enable, Reload, Start, Settling, Outcome});
  }
};

/// The shell's creation of `unit` as an administrator types it: the file written (untimed), then
/// the reload, the enable, the start and a second's wait, timed into `seconds`. False when the
/// unit does not run afterwards.
bool shellCreates(Shell& shell, const std::string& unit, double& seconds) {
  if (!writeUnitFile(unit)) return false;
  seconds = shell.seconds("sh -c 'systemctl daemon-reload && systemctl enable " + unit +
                          " && systemctl start " + unit + " && sleep 1' 2>&1");
  return seconds > 0 && runInContainer({"systemctl", "is-active", unit}).output == "active\n";
}

/// The benchmark's counters: the medians and spreads of the pairs, and of each step.
void report(benchmark::State& state, const Measures& m) {
  m.pairs.report(state, 1.0);
  state.counters["show_ms"] = median(m.show) * 1e3;
  state.counters["green_shown"] = m.greenShown;
  state.counters["green_sent"] = m.greenSent;
  // Medians of the steps, each from the line before it: the Enter to "enable" (the checks, two
  // systemctl show, the file written), the enable (--no-reload), the daemon-reload, the start,
  // and the watch until the outcome shows.
  benchcontainer::reportSteps(state, m.steps,
                              {{Enable, "to_enable_ms"},
                               {Reload, "enable_ms"},
                               {Start, "reload_ms"},
                               {Settling, "start_ms"},
                               {Outcome, "watch_ms"}});
}

// Each iteration is one pair: the tool's time from submit to the shown outcome (the
// iteration's time) and the shell's time for the three calls and the second's wait, in
// alternating order.
void BM_CreateOutcome(benchmark::State& state) {
  if (auto reason = systemtest::containerUnavailable()) {
    state.SkipWithError(("no container: " + *reason).c_str());
    return;
  }
  removeLeftovers();
  auto t = benchcontainer::startTool();
  const auto fail = [&](const ::testing::AssertionResult& result) {
    state.SkipWithError(result.message());
  };
  if (auto r = t->waitForText(e2e::statusHeading); !r) return fail(r);
  t->settle(kPause);
  Shell shell;
  // Its first commands load what they need from disk: not measured.
  static_cast<void>(shell.seconds("systemctl show init.scope >/dev/null 2>&1; sleep 0"));

  Measures measures;
  int run = 0;
  for (auto _ : state) {
    const std::string toolUnit = unitName("tool", run);
    const std::string shellUnit = unitName("shell", run);
    const bool shellFirst = run % 2 == 1;
    ++run;

    double shellTime = 0;
    const auto measureShell = [&] { return shellCreates(shell, shellUnit, shellTime); };
    if (shellFirst && !measureShell()) {
      state.SkipWithError(("the shell did not start " + shellUnit).c_str());
      return;
    }

    if (auto r = fillInForm(*t, toolUnit.substr(0, toolUnit.size() - 8)); !r) return fail(r);
    StepTimes times;
    const std::size_t before = t->terminalOutput().size();
    if (auto r = submitAndWait(*t, toolUnit, times); !r) return fail(r);
    // The green line's characters all differ from those of the line before it: were it ever
    // drawn, they would go out together.
    if (t->terminalOutput().find(kStepText[Green], before) != std::string::npos) {
      ++measures.greenSent;
    }
    state.SetIterationTime(*times[Outcome]);
    // The first listed unit's details, which the tool queries after the creation, arrive
    // before anything else is measured.
    if (auto r = t->waitFor(
            [&] { return e2e::detailsText(*t).find(e2e::statusHeading) != std::string::npos; },
            "the first unit's details");
        !r) {
      return fail(r);
    }
    t->settle(kPause);
    if (run == 1) {
      const std::string written = runInContainer({"cat", kUnitDir + toolUnit}).output;
      if (written != kUnitFile) {
        state.SkipWithError(
            ("the form wrote another unit file than the shell's:\n" + written).c_str());
        return;
      }
    }

    if (!shellFirst && !measureShell()) {
      state.SkipWithError(("the shell did not start " + shellUnit).c_str());
      return;
    }
    // One systemctl show as the tool runs it, of a running unit.
    const double showTime =
        shell.seconds("systemctl show " + shellUnit +
                      " --property=Id,LoadState,FragmentPath,ActiveState >/dev/null");
    measures.add(times, shellTime, showTime);
    removeUnit(toolUnit);
    removeUnit(shellUnit);
  }
  if (!measures.pairs.tool.empty()) report(state, measures);
  t->ctrl('c');
  static_cast<void>(t->waitForExit());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("BM_CreateOutcome", BM_CreateOutcome)
      ->Iterations(benchcontainer::iterationsFrom("TOLVANE_BENCH_RUNS", 10))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return benchcontainer::runBenchmarks([] { return true; });
}

// How much longer the tool takes to show a unit's status and journal than the two commands it
// runs take on their own, against a real systemd: a throwaway container (scripts/container.sh)
// is booted once, the tool runs inside it on a pseudo-terminal, and each pair of measurements
// is taken one right after the other:
//
//   tool:  Down (or Up, alternating between two units) until the next unit's details have
//          replaced the loading text on the screen, as libvterm decodes it;
//   shell: `systemctl status -n 0 --no-pager U; journalctl -u U -n 10 --no-pager` run back to
//          back by a bash kept running inside the same container (a shell at its prompt), with
//          the tool's environment and their output on a pipe, timed by bash itself
//          ($EPOCHREALTIME), so that handing it the line is not counted.
//
// The two halves of a pair alternate in order, and the ratio is taken pair by pair, so that a
// drift in the machine's speed shows in both. The container is shut down at the end, also when
// a measurement fails or the process is interrupted.
//
// Set in the environment TOLVANE_BENCH_PAIRS=N, the pairs to measure (100), and those that
// in_container.h lists (another tool, a wrapper, a running container).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
using systemtest::RunResult;

const char* const kUnits[2] = {"tolvane-bench-a.service", "tolvane-bench-b.service"};

/// More than the tool's wait for a held key (75 ms), so that every key is a single press.
constexpr std::chrono::milliseconds kPause{120};

// ---- the container's units

/// Two running services, each with a line of its own in the journal.
bool createUnits() {
  std::string script;
  for (const char* unit : kUnits) {
    const std::string tag = std::string(unit).substr(0, std::string(unit).find('.'));
    script += "printf '[Unit]\\nDescription=" + tag +
              "\\n[Service]\\nExecStart=/bin/sh -c \"echo " + tag +
              "-ready; exec sleep infinity\"\\n' > /etc/systemd/system/" + unit + " && ";
  }
  script +=
      "systemctl daemon-reload && systemctl restart " + std::string(kUnits[0]) + " " + kUnits[1];
  const RunResult made = systemtest::shellInContainer(script);
  if (made.exitCode != 0) {
    std::fprintf(stderr, "creating the units failed: %s\n", made.output.c_str());
    return false;
  }
  for (const char* unit : kUnits) {
    const std::string tag = std::string(unit).substr(0, std::string(unit).find('.'));
    if (!systemtest::waitForOutput(
            "journalctl -o cat -u " + std::string(unit) + " | grep -m1 -x " + tag + "-ready",
            tag + "-ready\n")) {
      std::fprintf(stderr, "%s wrote nothing to the journal\n", unit);
      return false;
    }
  }
  return true;
}

// ---- the two measurements

/// The unit's status and the start of its journal are in the details pane, in place of the
/// loading text: the status heading on its first row, then the unit's name, the journal heading
/// and the unit's own line, in that order. Rows are read one at a time from the top and only as
/// far as needed, so that a look costs little (check_us).
bool detailsShownFor(const e2e::TerminalSession& t, const std::string& unit) {
  const e2e::MainLayout l(t);
  const int width = l.detailsRight() - l.detailsLeft() - 1;
  const auto row = [&](int r) { return t.text(r, l.detailsLeft() + 1, width); };
  if (row(1).find(e2e::statusHeading) == std::string::npos) return false;
  const std::string tag = unit.substr(0, unit.find('.'));
  const std::string wanted[] = {unit + " - " + tag, e2e::journalHeading, tag + "-ready"};
  int r = 2;
  for (const std::string& text : wanted) {
    while (r < l.frameBottom() && row(r).find(text) == std::string::npos) ++r;
    if (r++ >= l.frameBottom()) return false;
  }
  return true;
}

/// Reads the tool's output until the unit's details are shown. The screen is looked at only
/// after output arrived, so that the benchmark takes no core from the tool while it works.
::testing::AssertionResult waitUntilShown(e2e::TerminalSession& t, const std::string& unit) {
  const auto deadline = Clock::now() + e2e::TerminalSession::defaultDeadline;
  std::size_t read = t.terminalOutput().size();
  for (;;) {
    // Returns as soon as output arrives; the timeout only paces the checks below.
    t.pump(std::chrono::milliseconds(50));
    if (t.terminalOutput().size() != read) {
      read = t.terminalOutput().size();
      if (detailsShownFor(t, unit)) return ::testing::AssertionSuccess();
    }
    if (t.exitCode() || t.termSignal() || Clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << unit << "'s details are not shown (" << t.exitDescription() << ")\n"
             << t.dump();
    }
  }
}

/// The two commands run back to back by the shell, their output on its pipe, in seconds as
/// bash times them; negative when the shell printed no timing.
double shellSeconds(Shell& shell, const std::string& unit) {
  return shell.seconds("systemctl status -n 0 --no-pager " + unit + " 2>&1; journalctl -u " + unit +
                       " -n 10 --no-pager 2>&1");
}

// Each iteration is one pair: the tool's key-to-details time (the iteration's time) and the
// shell's time for the same unit, in alternating order.
void BM_DetailsOverhead(benchmark::State& state) {
  if (auto reason = systemtest::containerUnavailable()) {
    state.SkipWithError(("no container: " + *reason).c_str());
    return;
  }
  auto t = benchcontainer::startTool();
  const auto fail = [&](const ::testing::AssertionResult& result) {
    state.SkipWithError(result.message());
  };
  if (auto r = t->waitForText(kUnits[1]); !r) return fail(r);
  const auto row = t->find(kUnits[0]);
  if (!row) return fail(::testing::AssertionFailure() << kUnits[0] << " not listed");
  t->click(*row);
  if (auto r = t->waitFor([&] { return detailsShownFor(*t, kUnits[0]); }, "the first details"); !r)
    return fail(r);
  t->settle(kPause);
  Shell shell;
  // Its first commands load what they need from disk: not measured.
  for (const char* unit : kUnits) shellSeconds(shell, unit);

  std::vector<double> tool, shellTimes, ratio;
  int current = 0;
  for (auto _ : state) {
    const int next = 1 - current;
    const std::string unit = kUnits[next];
    const bool shellFirst = tool.size() % 2 == 1;
    double shellTime = shellFirst ? shellSeconds(shell, unit) : 0;

    const auto start = Clock::now();
    t->key(next == 1 ? e2e::Key::Down : e2e::Key::Up);
    if (auto r = waitUntilShown(*t, unit); !r) return fail(r);
    const double toolTime = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(toolTime);
    // Whatever the tool still writes for this key lands before the next measurement.
    t->settle(kPause);

    if (!shellFirst) shellTime = shellSeconds(shell, unit);
    if (shellTime <= 0) {
      state.SkipWithError("the shell printed no timing");
      return;
    }
    tool.push_back(toolTime);
    shellTimes.push_back(shellTime);
    ratio.push_back(toolTime / shellTime);
    current = next;
  }
  if (tool.empty()) return;
  state.counters["tool_ms"] = median(tool) * 1e3;
  state.counters["tool_min_ms"] = *std::min_element(tool.begin(), tool.end()) * 1e3;
  state.counters["tool_max_ms"] = *std::max_element(tool.begin(), tool.end()) * 1e3;
  state.counters["shell_ms"] = median(shellTimes) * 1e3;
  state.counters["shell_min_ms"] = *std::min_element(shellTimes.begin(), shellTimes.end()) * 1e3;
  state.counters["shell_max_ms"] = *std::max_element(shellTimes.begin(), shellTimes.end()) * 1e3;
  state.counters["ratio_of_medians"] = median(tool) / median(shellTimes);
  state.counters["pair_ratio"] = median(ratio);
  state.counters["pair_ratio_p25"] = quantile(ratio, 0.25);
  state.counters["pair_ratio_p75"] = quantile(ratio, 0.75);
  // What one look at the screen costs, on the shown details: the resolution of the tool's time.
  constexpr int looks = 200;
  const auto lookStart = Clock::now();
  for (int i = 0; i < looks; ++i) benchmark::DoNotOptimize(detailsShownFor(*t, kUnits[current]));
  state.counters["check_us"] =
      std::chrono::duration<double>(Clock::now() - lookStart).count() / looks * 1e6;
  t->ctrl('c');
  static_cast<void>(t->waitForExit());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Pairs to measure: 100, or TOLVANE_BENCH_PAIRS.
  benchmark::RegisterBenchmark("BM_DetailsOverhead", BM_DetailsOverhead)
      ->Iterations(benchcontainer::iterationsFrom("TOLVANE_BENCH_PAIRS", 100))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return benchcontainer::runBenchmarks(createUnits);
}

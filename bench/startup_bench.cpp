// Whole-process measurements of the tool as an administrator meets it over ssh: how soon the
// first screen is complete, how much memory the process takes, how many bytes reach the
// terminal, and how soon a keystroke shows. The real binary runs in a pseudo-terminal over a
// throwaway unit folder with stand-in systemctl and journalctl; its screen is read through
// libvterm, so "shown" means what a terminal would show, not what the tool believes it drew.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_screen.h"
#include "process_memory.h"
#include "sandbox.h"

namespace {

using bench::codeRssKb;
using bench::peakRssKb;
using Clock = std::chrono::steady_clock;

// The budgets the counters are measured against ("budget_used" is the figure divided by its
// budget: at most 1 is within it). The first screen's apply at 10,000 units, the keystroke's
// compares 10,000 units with 10.
constexpr double kFirstScreenVsBare = 1.5;      // the first screen, times the bare program's
constexpr double kFirstScreenVsReading = 0.95;  // the same, times the bare program's that reads
                                                // the unit folder first
constexpr double kKeyDownVs10Units = 1.3;       // a Down, times the same move among 10 units
constexpr double kPeakRssBudgetKb = 5.0 * 1024;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string unitName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "bench-%04d.service", i);
  return name;
}

/// A sandbox with `count` service units, named so that the list shows them in their numbers'
/// order.
std::unique_ptr<e2e::Sandbox> sandboxWithUnits(int count) {
  auto sandbox = std::make_unique<e2e::Sandbox>();
  for (int i = 0; i < count; ++i)
    sandbox->addUnit(unitName(i), "[Unit]\nDescription=bench unit " + std::to_string(i) +
                                      "\n\n[Service]\nExecStart=/bin/true\n");
  return sandbox;
}

/// Other builds of the tool to run in turn with this one (TOLVANE_BENCH_COMPARE: paths separated
/// by ':'), so that another load on the machine weighs on all of them alike. Their counters are
/// `compared1_...`, `compared2_...` in that order.
std::vector<std::string> comparedTools() {
  std::vector<std::string> tools;
  const char* list = std::getenv("TOLVANE_BENCH_COMPARE");
  for (std::string rest = list ? list : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    if (colon != 0) tools.push_back(rest.substr(0, colon));
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return tools;
}

std::string comparedCounter(std::size_t index, const char* name) {
  return "compared" + std::to_string(index + 1) + "_" + name;
}

/// `options` with another build of the tool as the program.
e2e::SpawnOptions withTool(e2e::SpawnOptions options, const std::string& tool) {
  options.argv.front() = tool;
  return options;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The entries a list of `count` units shows first, top to bottom.
std::vector<std::string> firstEntries(int count, const e2e::SpawnOptions& options) {
  const int rowsInsideFrame = options.rows - 3;  // frame top and bottom, button row
  std::vector<std::string> out;
  for (int i = 0; i < std::min(count, rowsInsideFrame); ++i) out.push_back(unitName(i));
  return out;
}

/// Both framed panes with their titles, the three buttons, the list's first entries and, when
/// there are entries, the loading text for the first one.
bool firstScreenShown(const e2e::TerminalSession& t, const std::vector<std::string>& entries) {
  const e2e::MainLayout l(t);
  const int bottom = l.frameBottom();
  const struct {
    int row, col;
    const char* text;
  } corners[] = {
      {0, l.listLeft(), "╔"},         {0, l.listRight(), "╗"},         {bottom, l.listLeft(), "╚"},
      {bottom, l.listRight(), "╝"},   {0, l.detailsLeft(), "┌"},       {0, l.detailsRight(), "┐"},
      {bottom, l.detailsLeft(), "└"}, {bottom, l.detailsRight(), "┘"},
  };
  for (const auto& c : corners)
    if (t.cell(c.row, c.col).text != c.text) return false;
  const std::string top = t.rowText(0);
  if (top.find(e2e::listTitle) == std::string::npos ||
      top.find(e2e::detailsTitle) == std::string::npos)
    return false;
  const std::string buttons = t.rowText(l.buttonRow());
  for (const char* label : {e2e::addLabel, e2e::deleteLabel, e2e::quitLabel})
    if (buttons.find(label) == std::string::npos) return false;
  if (e2e::listEntries(t) != entries) return false;
  return entries.empty() || e2e::detailsLines(t).front() == e2e::loadingText;
}

/// The entry is the list's current one (highlighted) and the details pane shows the loading
/// text.
bool loadingShownFor(const e2e::TerminalSession& t, const std::string& entry) {
  const e2e::MainLayout l(t);
  if (e2e::detailsLines(t).front() != e2e::loadingText) return false;
  const int width = l.listRight() - l.listLeft() - 1;
  for (int row = 1; row < l.frameBottom(); ++row) {
    std::string text = t.text(row, l.listLeft() + 1, width);
    text.erase(text.find_last_not_of(' ') + 1);
    if (text == entry) return t.cell(row, l.listLeft() + 1).shownBg() == e2e::Color::palette(15);
  }
  return false;
}

bool detailsShownFor(const e2e::TerminalSession& t, const std::string& entry) {
  return e2e::detailsText(t).find(e2e::statusMarker(entry)) != std::string::npos;
}

/// Reads the tool's output until `done` holds. pump() returns as soon as output arrives, so a
/// change is seen within one read, one libvterm update and one evaluation of `done`.
bool waitUntil(benchmark::State& state, e2e::TerminalSession& t, const std::function<bool()>& done,
               const char* what) {
  const auto result = t.waitFor(done, what);
  if (!result) state.SkipWithError(result.message());
  return static_cast<bool>(result);
}

/// The mean time one evaluation of `check` takes on the present screen.
double checkSeconds(const std::function<bool()>& check) {
  constexpr int rounds = 200;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(check());
  return secondsSince(start) / rounds;
}

/// Starts a program with `options` and reads until its first complete screen. The seconds
/// that took, or nothing when it did not come (the benchmark is then skipped with the reason).
std::optional<double> firstScreenSeconds(benchmark::State& state, const e2e::SpawnOptions& options,
                                         const std::vector<std::string>& entries,
                                         std::unique_ptr<e2e::TerminalSession>& session) {
  const auto start = Clock::now();
  session = std::make_unique<e2e::TerminalSession>(options);
  e2e::TerminalSession& t = *session;
  if (!waitUntil(
          state, t, [&] { return firstScreenShown(t, entries); }, "the first complete screen"))
    return std::nullopt;
  return secondsSince(start);
}

// From the start of the program to its first complete screen, against the bare program
// (bench/bare_screen.cpp) drawing the same screen in the same harness, once as it is and once
// reading the unit folder before it draws, and against the builds of comparedTools(). They take
// turns, each going first in its share of the rounds. The first entry's query does not answer
// while measured, so the bytes counted are those of the first frame alone (with the terminal's
// set-up: alternate screen, modes) and the screen cannot wait for the query.
void BM_FirstScreen(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const auto sandbox = sandboxWithUnits(units);
  // Ten seconds is far beyond any start, and the stand-in does not linger long after it: the
  // tool starts it in a process group of its own, out of reach of the harness, which ends
  // only the tool's group with the session.
  if (units > 0) sandbox->setSlow(unitName(0), 10);
  const e2e::SpawnOptions toolOptions = sandbox->options();
  const auto entries = firstEntries(units, toolOptions);
  e2e::SpawnOptions bareOptions = toolOptions;
  bareOptions.argv = {BARE_SCREEN_BINARY};
  bareOptions.argv.insert(bareOptions.argv.end(), entries.begin(), entries.end());
  e2e::SpawnOptions readingOptions = bareOptions;
  readingOptions.argv.insert(readingOptions.argv.begin() + 1, "--read-units");
  const std::vector<std::string> compared = comparedTools();

  std::vector<double> toolTimes, bareTimes, readingTimes;
  std::vector<std::vector<double>> comparedTimes(compared.size());
  double bytes = 0, bareBytes = 0, check = 0;
  const auto runOther = [&](const e2e::SpawnOptions& options, std::vector<double>& times) {
    std::unique_ptr<e2e::TerminalSession> t;
    const auto seconds = firstScreenSeconds(state, options, entries, t);
    if (!seconds) return false;
    times.push_back(*seconds);
    if (&times == &bareTimes) bareBytes += static_cast<double>(t->terminalOutput().size());
    return true;
  };
  const auto runTool = [&] {
    std::unique_ptr<e2e::TerminalSession> t;
    const auto seconds = firstScreenSeconds(state, toolOptions, entries, t);
    if (!seconds) return false;
    state.SetIterationTime(*seconds);
    toolTimes.push_back(*seconds);
    // Whatever the tool writes before it falls quiet belongs to the first frame too.
    t->settle(std::chrono::milliseconds(30));
    bytes += static_cast<double>(t->terminalOutput().size());
    if (check == 0) check = checkSeconds([&] { return firstScreenShown(*t, entries); });
    return true;
  };
  std::vector<std::function<bool()>> programs = {
      runTool,
      [&] { return runOther(bareOptions, bareTimes); },
      [&] { return runOther(readingOptions, readingTimes); },
  };
  for (std::size_t i = 0; i < compared.size(); ++i)
    programs.push_back([&, i, options = withTool(toolOptions, compared[i])] {
      return runOther(options, comparedTimes[i]);
    });
  for (auto _ : state) {
    const std::size_t first = toolTimes.size() % programs.size();
    bool ran = true;
    for (std::size_t i = 0; i < programs.size() && ran; ++i)
      ran = programs[(first + i) % programs.size()]();
    if (!ran) break;
  }
  if (toolTimes.empty() || bareTimes.empty() || readingTimes.empty()) return;
  using benchmark::Counter;
  const double tool = median(toolTimes), bare = median(bareTimes), reading = median(readingTimes);
  state.counters["first_frame_bytes"] = Counter(bytes, Counter::kAvgIterations);
  state.counters["bare_bytes"] = bareBytes / static_cast<double>(bareTimes.size());
  state.counters["check_us"] = check * 1e6;
  state.counters["median_ms"] = tool * 1e3;
  state.counters["slowest_ms"] = *std::max_element(toolTimes.begin(), toolTimes.end()) * 1e3;
  state.counters["bare_ms"] = bare * 1e3;
  state.counters["vs_bare"] = tool / bare;
  state.counters["budget_used"] = tool / bare / kFirstScreenVsBare;
  // What reading the unit folder alone costs a bare program, in the same terms.
  state.counters["reading_ms"] = reading * 1e3;
  state.counters["reading_vs_bare"] = reading / bare;
  state.counters["vs_reading"] = tool / reading;
  state.counters["reading_budget_used"] = tool / reading / kFirstScreenVsReading;
  for (std::size_t i = 0; i < compared.size(); ++i) {
    if (comparedTimes[i].empty()) continue;
    const double other = median(comparedTimes[i]);
    state.counters[comparedCounter(i, "ms")] = other * 1e3;
    state.counters[comparedCounter(i, "vs_reading")] = other / reading;
  }
}
BENCHMARK(BM_FirstScreen)
    ->ArgName("units")
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From the start of the program until the first entry's details are on screen (with no entries:
// until the first complete screen), with the stand-ins answering at once. Then the peak
// resident memory of the tool's process over all of that. The builds of comparedTools() run in
// turn with this one, each going first in its share of the rounds.
void BM_StartWithDetails(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const auto sandbox = sandboxWithUnits(units);
  const auto entries = firstEntries(units, sandbox->options());
  std::vector<e2e::SpawnOptions> tools = {sandbox->options()};
  for (const std::string& other : comparedTools())
    tools.push_back(withTool(sandbox->options(), other));
  std::vector<long> peakKb(tools.size(), 0);
  std::vector<long> codeKb(tools.size(), 0);
  std::vector<std::vector<double>> times(tools.size());
  // One start of tools[which] until the details: false when they did not come.
  const auto startOnce = [&](std::size_t which) {
    const auto start = Clock::now();
    auto t = sandbox->start(tools[which]);
    const auto ready = [&] {
      return units == 0 ? firstScreenShown(*t, entries) : detailsShownFor(*t, unitName(0));
    };
    if (!waitUntil(state, *t, ready, "the first entry's details")) return false;
    times[which].push_back(secondsSince(start));
    if (which == 0) state.SetIterationTime(times[which].back());
    // Redraws after the details count towards the peak as well.
    t->settle(std::chrono::milliseconds(50));
    const long kb = peakRssKb(t->pid());
    if (kb < 0) {
      state.SkipWithError("cannot read the tool's VmHWM");
      return false;
    }
    peakKb[which] = std::max(peakKb[which], kb);
    codeKb[which] = std::max(codeKb[which], codeRssKb(t->pid()));
    return true;
  };
  for (auto _ : state) {
    const std::size_t first = times[0].size() % tools.size();
    bool ran = true;
    for (std::size_t i = 0; i < tools.size() && ran; ++i)
      ran = startOnce((first + i) % tools.size());
    if (!ran) break;
  }
  state.counters["median_ms"] = median(times[0]) * 1e3;
  state.counters["peak_rss_kB"] = static_cast<double>(peakKb[0]);
  state.counters["rss_budget_used"] = static_cast<double>(peakKb[0]) / kPeakRssBudgetKb;
  state.counters["code_rss_kB"] = static_cast<double>(codeKb[0]);
  for (std::size_t i = 1; i < tools.size(); ++i) {
    state.counters[comparedCounter(i - 1, "median_ms")] = median(times[i]) * 1e3;
    state.counters[comparedCounter(i - 1, "peak_rss_kB")] = static_cast<double>(peakKb[i]);
    state.counters[comparedCounter(i - 1, "code_rss_kB")] = static_cast<double>(codeKb[i]);
  }
}
BENCHMARK(BM_StartWithDetails)
    ->ArgName("units")
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The tool running over `units` units and moved down its list one entry at a time, each move
/// from an entry whose details are shown, as a user's would be. Every query answers after a
/// second, so the keystroke's frame is alone on the wire until then.
class DownMoves {
 public:
  DownMoves(benchmark::State& state, int units)
      : state_(state), units_(units), sandbox_(sandboxWithUnits(units)) {
    for (int i = 0; i < units; ++i) sandbox_->setSlow(unitName(i), 1);
    t_ = sandbox_->start();
    ready_ = waitUntil(
        state_, *t_, [&] { return detailsShownFor(*t_, unitName(0)); },
        "the first entry's details");
    if (ready_) t_->settle(std::chrono::milliseconds(30));
  }

  bool ready() const { return ready_; }

  /// One Down: the seconds until the next entry is highlighted with the loading text beside
  /// it, or nothing when that did not come. Past the last entry the list starts over.
  std::optional<double> press() {
    next_ = unitName((current_ + 1) % units_);
    const std::size_t before = t_->terminalOutput().size();
    const auto start = Clock::now();
    t_->key(e2e::Key::Down);
    if (!waitUntil(
            state_, *t_, [&] { return loadingShownFor(*t_, next_); },
            "the next entry with the loading text"))
      return std::nullopt;
    const double seconds = secondsSince(start);
    times_.push_back(seconds);
    t_->settle(std::chrono::milliseconds(50));
    afterKey_ = t_->terminalOutput().size();
    keyBytes_ += static_cast<double>(afterKey_ - before);
    return seconds;
  }

  /// Reads until the details of the entry moved to replace the loading text (not timed).
  bool awaitDetails() {
    if (!waitUntil(
            state_, *t_, [&] { return detailsShownFor(*t_, next_); }, "the next entry's details"))
      return false;
    t_->settle(std::chrono::milliseconds(30));
    detailsBytes_ += static_cast<double>(t_->terminalOutput().size() - afterKey_);
    current_ = (current_ + 1) % units_;
    return true;
  }

  const std::vector<double>& times() const { return times_; }

  /// Bytes sent for a keystroke, and for the details after it, per move.
  double keyBytes() const { return keyBytes_ / static_cast<double>(times_.size()); }
  double detailsBytes() const { return detailsBytes_ / static_cast<double>(times_.size()); }
  long peakRssKb() const { return bench::peakRssKb(t_->pid()); }

 private:
  benchmark::State& state_;
  int units_;
  std::unique_ptr<e2e::Sandbox> sandbox_;
  std::unique_ptr<e2e::TerminalSession> t_;
  bool ready_ = false;
  int current_ = 0;
  std::string next_;
  std::size_t afterKey_ = 0;
  double keyBytes_ = 0, detailsBytes_ = 0;
  std::vector<double> times_;
};

// Down in the list, from an entry whose details are shown: the time until the next entry is
// highlighted with the loading text beside it, and the bytes the tool sent for that; the bytes
// of the details replacing the loading text are counted apart. The moves start at the top and
// go on past the bottom of the pane, so they include the list's scrolling (among 10 units, the
// move from the last entry to the first instead).
void BM_KeyDown(benchmark::State& state) {
  DownMoves moves(state, static_cast<int>(state.range(0)));
  if (!moves.ready()) return;
  for (auto _ : state) {
    const auto seconds = moves.press();
    if (!seconds) break;
    state.SetIterationTime(*seconds);
    if (!moves.awaitDetails()) break;
  }
  if (moves.times().empty()) return;
  using benchmark::Counter;
  state.counters["down_bytes"] = moves.keyBytes();
  state.counters["details_bytes"] = moves.detailsBytes();
  state.counters["median_ms"] = median(moves.times()) * 1e3;
  state.counters["slowest_ms"] =
      *std::max_element(moves.times().begin(), moves.times().end()) * 1e3;
  const long peakKb = moves.peakRssKb();
  state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
  state.counters["rss_budget_used"] = static_cast<double>(peakKb) / kPeakRssBudgetKb;
}
BENCHMARK(BM_KeyDown)
    ->ArgName("units")
    ->Arg(10)
    ->Arg(50)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same Down with N units and with 10, two tools running side by side: one move in each per
// iteration, the two taking turns at going first. The time is that of the move among N units;
// the counters compare the medians.
void BM_KeyDownVs10(benchmark::State& state) {
  DownMoves own(state, static_cast<int>(state.range(0)));
  if (!own.ready()) return;
  DownMoves ten(state, 10);
  if (!ten.ready()) return;
  for (auto _ : state) {
    const bool tenFirst = own.times().size() % 2 == 1;
    DownMoves& first = tenFirst ? ten : own;
    DownMoves& second = tenFirst ? own : ten;
    if (!first.press() || !second.press()) break;
    state.SetIterationTime(own.times().back());
    // Both queries answer a second after their keystroke: wait for them together.
    if (!first.awaitDetails() || !second.awaitDetails()) break;
  }
  if (own.times().empty() || ten.times().size() != own.times().size()) return;
  const double mine = median(own.times()), reference = median(ten.times());
  state.counters["median_ms"] = mine * 1e3;
  state.counters["at10_ms"] = reference * 1e3;
  state.counters["vs_10units"] = mine / reference;
  state.counters["budget_used"] = mine / reference / kKeyDownVs10Units;
}
BENCHMARK(BM_KeyDownVs10)
    ->ArgName("units")
    ->Arg(10000)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

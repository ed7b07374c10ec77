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
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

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

/// The session's program: the only child of this process that runs the tool (the harness reaps
/// every session's child before it lets the session go).
pid_t toolPid() {
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    char ppid[32] = {};
    if (std::sscanf(stat.c_str() + close + 1, " %c %31s", &state, ppid) != 2) continue;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == "tolvane")
      return static_cast<pid_t>(std::stol(pid));
  }
  return -1;
}

/// The process's peak resident set so far (VmHWM), in kB; -1 when it cannot be read. The
/// kernel's ru_maxrss of the ended process is the same figure; reading it while the process
/// runs keeps it per session, where RUSAGE_CHILDREN would be the maximum over every child this
/// benchmark ever waited for.
long peakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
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

// From the start of the program to its first complete screen. The first entry's query does not
// answer while measured, so the bytes counted are those of the first frame alone (with the
// terminal's set-up: alternate screen, modes) and the screen cannot wait for the query.
void BM_FirstScreen(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const auto sandbox = sandboxWithUnits(units);
  if (units > 0) sandbox->setSlow(unitName(0), 600);
  const auto entries = firstEntries(units, sandbox->options());
  double bytes = 0, check = 0, slowest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto t = sandbox->start();
    const auto shown = [&] { return firstScreenShown(*t, entries); };
    if (!waitUntil(state, *t, shown, "the first complete screen")) break;
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds);
    // Whatever the tool writes before it falls quiet belongs to the first frame too.
    t->settle(std::chrono::milliseconds(30));
    bytes += static_cast<double>(t->terminalOutput().size());
    if (check == 0) check = checkSeconds(shown);
  }
  state.counters["first_frame_bytes"] =
      benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
  state.counters["check_us"] = check * 1e6;
  state.counters["slowest_ms"] = slowest * 1e3;
}
BENCHMARK(BM_FirstScreen)
    ->ArgName("units")
    ->Arg(0)
    ->Arg(50)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From the start of the program until the first entry's details are on screen (with no entries:
// until the first complete screen), with the stand-ins answering at once. Then the peak
// resident memory of the tool's process over all of that.
void BM_StartWithDetails(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const auto sandbox = sandboxWithUnits(units);
  const auto entries = firstEntries(units, sandbox->options());
  long peakKb = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto t = sandbox->start();
    const auto ready = [&] {
      return units == 0 ? firstScreenShown(*t, entries) : detailsShownFor(*t, unitName(0));
    };
    if (!waitUntil(state, *t, ready, "the first entry's details")) break;
    state.SetIterationTime(secondsSince(start));
    // Redraws after the details count towards the peak as well.
    t->settle(std::chrono::milliseconds(50));
    const long kb = peakRssKb(toolPid());
    if (kb < 0) {
      state.SkipWithError("cannot read the tool's VmHWM");
      break;
    }
    peakKb = std::max(peakKb, kb);
  }
  state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
}
BENCHMARK(BM_StartWithDetails)
    ->ArgName("units")
    ->Arg(0)
    ->Arg(50)
    ->Arg(2000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Down in the list, from an entry whose details are shown: the time until the next entry is
// highlighted with the loading text beside it, and the bytes the tool sent for that. Every
// query answers after a second, so the keystroke's frame is alone on the wire until then; the
// bytes of the details replacing the loading text are counted apart. The moves start at the top
// and go on past the bottom of the pane, so they include the list's scrolling.
void BM_KeyDown(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const auto sandbox = sandboxWithUnits(units);
  for (int i = 0; i < units; ++i) sandbox->setSlow(unitName(i), 1);
  auto t = sandbox->start();
  const pid_t pid = toolPid();
  const auto firstDetails = [&] { return detailsShownFor(*t, unitName(0)); };
  if (!waitUntil(state, *t, firstDetails, "the first entry's details")) return;
  t->settle(std::chrono::milliseconds(30));

  int current = 0;
  double keyBytes = 0, detailsBytes = 0, slowest = 0;
  for (auto _ : state) {
    const std::string next = unitName(current + 1);
    const size_t before = t->terminalOutput().size();
    const auto start = Clock::now();
    t->key(e2e::Key::Down);
    const auto moved = [&] { return loadingShownFor(*t, next); };
    if (!waitUntil(state, *t, moved, "the next entry with the loading text")) break;
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds);

    t->settle(std::chrono::milliseconds(50));
    const size_t afterKey = t->terminalOutput().size();
    keyBytes += static_cast<double>(afterKey - before);
    const auto answered = [&] { return detailsShownFor(*t, next); };
    if (!waitUntil(state, *t, answered, "the next entry's details")) break;
    t->settle(std::chrono::milliseconds(30));
    detailsBytes += static_cast<double>(t->terminalOutput().size() - afterKey);
    ++current;
  }
  using benchmark::Counter;
  state.counters["down_bytes"] = Counter(keyBytes, Counter::kAvgIterations);
  state.counters["details_bytes"] = Counter(detailsBytes, Counter::kAvgIterations);
  state.counters["slowest_ms"] = slowest * 1e3;
  state.counters["peak_rss_kB"] = static_cast<double>(peakRssKb(pid));
}
BENCHMARK(BM_KeyDown)
    ->ArgName("units")
    ->Arg(50)
    ->Arg(2000)
    ->Iterations(25)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A key held down over a long list whose status queries are slow: how many queries the tool
// starts, how many run at once, and how soon the entry the user stops at shows its details,
// against the time one query takes by itself. The real binary runs in a pseudo-terminal over a
// throwaway unit folder with stand-in systemctl and journalctl (the status call sleeps).

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int units = 1000;
constexpr const char* queryDelay = "0.3";  // seconds a status call takes
constexpr int keysPerSecond = 30;
constexpr int keys = 3 * keysPerSecond;  // held for three seconds

std::string unitName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "storm-%04d.service", i);
  return name;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Status calls of the stand-in `systemctl` (in `bin`) alive now, zombies not counted.
int statusCallsAlive(const std::string& bin) {
  const std::string program = bin + "/systemctl";
  int alive = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "/bin/sh\0BIN/systemctl\0status\0..."
    std::vector<std::string> args;
    for (std::size_t start = 0, end; (end = cmdline.find('\0', start)) != std::string::npos;
         start = end + 1)
      args.push_back(cmdline.substr(start, end - start));
    if (args.size() >= 3 && args[1] == program && args[2] == "status") ++alive;
  }
  return alive;
}

/// One details query run by itself, as the tool runs it: the status call, then the journal.
double oneQuerySeconds(const e2e::Sandbox& sandbox, const std::string& unit) {
  const std::string bin = sandbox.binFolder();
  const std::string script = "'" + bin + "/systemctl' status '" + unit + "' -n 0 --no-pager; '" +
                             bin + "/journalctl' -u '" + unit + "' -n 10 --no-pager";
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (std::freopen("/dev/null", "w", stdout) == nullptr ||
          std::freopen("/dev/null", "w", stderr) == nullptr) {
        _exit(127);
      }
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    times.push_back(secondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_HeldDownOverSlowQueries(benchmark::State& state) {
  e2e::Sandbox sandbox;
  for (int i = 0; i < units; ++i) sandbox.addUnit(unitName(i));
  sandbox.setSlowForAll(queryDelay);
  double queryTime = 0;
  {
    e2e::Sandbox alone;  // its own call log
    alone.setSlowForAll(queryDelay);
    queryTime = oneQuerySeconds(alone, unitName(0));
  }

  double statusRuns = 0, mostAlive = 0, latency = 0;
  for (auto _ : state) {
    auto t = sandbox.start();
    const auto shown = [&](int i) {
      return e2e::detailsText(*t).find(e2e::statusMarker(unitName(i))) != std::string::npos;
    };
    const auto first = t->waitFor([&] { return shown(0); }, "the first entry's details");
    if (!first) {
      state.SkipWithError(first.message());
      break;
    }
    const std::size_t callsBefore = sandbox.calls().size();

    std::atomic<bool> sampling{true};
    std::atomic<int> peak{0};
    std::thread sampler([&] {
      while (sampling) {
        peak = std::max(peak.load(), statusCallsAlive(sandbox.binFolder()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });

    const auto interval = std::chrono::microseconds(1000000 / keysPerSecond);
    auto next = Clock::now();
    for (int k = 0; k < keys; ++k) {
      t->key(e2e::Key::Down);
      next += interval;
      while (Clock::now() < next) t->pump(std::chrono::milliseconds(1));
    }
    const auto lastKey = next - interval;
    const auto answered = t->waitFor([&] { return shown(keys); }, "the last entry's details");
    const double seconds = std::chrono::duration<double>(Clock::now() - lastKey).count();
    sampling = false;
    sampler.join();
    if (!answered) {
      state.SkipWithError(answered.message());
      break;
    }
    state.SetIterationTime(seconds);
    latency = std::max(latency, seconds);
    mostAlive = std::max(mostAlive, static_cast<double>(peak.load()));
    const auto calls = sandbox.calls();
    statusRuns = std::max(
        statusRuns, static_cast<double>(std::count_if(
                        calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end(),
                        [](const std::string& c) { return c.starts_with("systemctl status "); })));
    t->ctrl('c');
    if (!t->waitForExit()) {
      state.SkipWithError("the tool did not quit");
      break;
    }
  }
  state.counters["status_runs"] = statusRuns;
  state.counters["most_alive"] = mostAlive;
  state.counters["query_ms"] = queryTime * 1e3;
  state.counters["last_key_to_details_ms"] = latency * 1e3;
  state.counters["x_query"] = latency / queryTime;
}
BENCHMARK(BM_HeldDownOverSlowQueries)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

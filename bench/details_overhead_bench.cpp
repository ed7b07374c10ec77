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
// Set in the environment:
//   TOLVANE_BENCH_PAIRS=N          pairs to measure (100)
//   TOLVANE_BENCH_TOOL=PATH        another build of the tool instead of this build's
//   TOLVANE_BENCH_WRAP="CMD ARGS"  run the tool under CMD inside the container (strace, perf)
//   TOLVANE_CONTAINER_STATE=DIR    use the running container whose state container.sh keeps in
//                                  DIR, and leave it running

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "harness.h"
#include "main_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using systemtest::RunResult;

const char* const kUnits[2] = {"tolvane-bench-a.service", "tolvane-bench-b.service"};

/// The environment the tool and the shell both get inside the container.
const std::vector<std::string> kEnvironment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                               "COLORTERM=truecolor",
                                               "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

/// More than the tool's wait for a held key (75 ms), so that every key is a single press.
constexpr std::chrono::milliseconds kPause{120};

// ---- the container

std::string gStateDir = TOLVANE_BENCH_CONTAINER_STATE_DIR;
bool gContainerStarted = false;

/// `bash container.sh stop STATE`, built before any signal can arrive.
std::vector<std::string> gStopCommand;
std::vector<char*> gStopArgv;

/// Runs the stop command and waits for it; async-signal-safe.
void stopContainerNow() {
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(gStopArgv[0], gStopArgv.data());
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void onFatalSignal(int sig) {
  if (gContainerStarted) {
    gContainerStarted = false;
    stopContainerNow();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

int runCommand(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "'" : " '") + arg + "'";
  return std::system(line.c_str());
}

/// Boots the container with the sources and the build visible inside at the same paths.
bool startContainer() {
  const std::string script = std::string(TOLVANE_SOURCE_DIR) + "/scripts/container.sh";
  gStopCommand = {"bash", script, "stop", gStateDir};
  for (std::string& arg : gStopCommand) gStopArgv.push_back(arg.data());
  gStopArgv.push_back(nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    signal(sig, onFatalSignal);

  std::vector<std::string> start = {"bash", script, "start", gStateDir, TOLVANE_SOURCE_DIR};
  const std::string build = TOLVANE_BUILD_DIR;
  if (!build.starts_with(std::string(TOLVANE_SOURCE_DIR) + "/")) start.push_back(build);
  gContainerStarted = true;
  runCommand(start);
  setenv("TOLVANE_CONTAINER_STATE", gStateDir.c_str(), 1);
  if (auto reason = systemtest::containerUnavailable()) {
    std::fprintf(stderr, "no container: %s\n", reason->c_str());
    return false;
  }
  return true;
}

void stopContainer() {
  if (!gContainerStarted) return;
  gContainerStarted = false;
  stopContainerNow();
}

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

std::unique_ptr<e2e::TerminalSession> startTool() {
  e2e::SpawnOptions o;
  o.argv = {
      "/usr/bin/nsenter", "-t", std::to_string(systemtest::containerLeader()), "-a", "env", "-i"};
  o.argv.insert(o.argv.end(), kEnvironment.begin(), kEnvironment.end());
  // A program to run the tool under, for a look at where its time goes (strace, perf).
  if (const char* wrap = std::getenv("TOLVANE_BENCH_WRAP"); wrap != nullptr && *wrap != '\0') {
    std::istringstream words(wrap);
    for (std::string word; words >> word;) o.argv.push_back(word);
  }
  // Another build of the tool (an earlier version, to compare with) may stand in for this
  // one; it must be visible inside the container, e.g. a build folder inside the sources.
  const char* tool = std::getenv("TOLVANE_BENCH_TOOL");
  o.argv.push_back(tool != nullptr && *tool != '\0' ? tool : e2e::tolvaneBinary());
  o.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  o.rows = 40;
  o.cols = 160;
  o.workingDirectory = "/";
  return std::make_unique<e2e::TerminalSession>(o);
}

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

/// A bash kept running inside the container, with the tool's environment, as an
/// administrator's shell at a prompt: it reads its commands from a pipe, and whatever they
/// print goes to another pipe, read here.
class Shell {
 public:
  Shell() {
    std::vector<std::string> args = {
        "/usr/bin/nsenter", "-t", std::to_string(systemtest::containerLeader()), "-a", "env", "-i"};
    args.insert(args.end(), kEnvironment.begin(), kEnvironment.end());
    args.insert(args.end(), {"bash", "--norc", "--noprofile"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
      close(input[0]);
      close(input[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      dup2(output[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    in_ = input[1];
    out_ = output[0];
  }
  ~Shell() {
    if (in_ >= 0) close(in_);  // end of its input: bash ends
    if (pid_ > 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (out_ >= 0) close(out_);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Runs `script` (one line) and returns what it printed, up to and with its last line, which
  /// begins with `last`; empty when the shell is gone.
  std::string run(const std::string& script, const std::string& last) {
    const std::string line = script + "\n";
    if (pid_ <= 0 || write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return {};
    std::string output;
    char buffer[4096];
    for (;;) {
      if (output.size() > 1 && output.back() == '\n') {
        const auto previous = output.rfind('\n', output.size() - 2);
        const auto begin = previous == std::string::npos ? 0 : previous + 1;
        if (output.compare(begin, last.size(), last) == 0) return output;
      }
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return {};
      }
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

/// The two commands run back to back by the shell, their output on its pipe, in seconds as
/// bash times them; negative when the shell printed no timing.
double shellSeconds(Shell& shell, const std::string& unit) {
  const std::string output = shell.run(
      "s=$EPOCHREALTIME; systemctl status -n 0 --no-pager " + unit + " 2>&1; journalctl -u " +
          unit + " -n 10 --no-pager 2>&1; e=$EPOCHREALTIME; echo \"@@ $s $e\"",
      "@@ ");
  const auto mark = output.rfind("@@ ");
  if (mark == std::string::npos) return -1;
  std::istringstream in(output.substr(mark + 3));
  double start = 0, end = 0;
  if (!(in >> start >> end)) return -1;
  return end - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Each iteration is one pair: the tool's key-to-details time (the iteration's time) and the
// shell's time for the same unit, in alternating order.
void BM_DetailsOverhead(benchmark::State& state) {
  if (auto reason = systemtest::containerUnavailable()) {
    state.SkipWithError(("no container: " + *reason).c_str());
    return;
  }
  auto t = startTool();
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
  const char* pairs = std::getenv("TOLVANE_BENCH_PAIRS");
  benchmark::RegisterBenchmark("BM_DetailsOverhead", BM_DetailsOverhead)
      ->Iterations(pairs != nullptr ? std::max(1, std::atoi(pairs)) : 100)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  int status = 0;
  try {
    // A container that is already running (TOLVANE_CONTAINER_STATE names its state folder) is
    // used as it is and left running; otherwise one is booted for this run.
    const char* given = std::getenv("TOLVANE_CONTAINER_STATE");
    const bool ready =
        given != nullptr && *given != '\0' ? !systemtest::containerUnavailable() : startContainer();
    if (ready && createUnits()) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      status = 1;
    }
  } catch (...) {
    stopContainer();
    throw;
  }
  stopContainer();
  benchmark::Shutdown();
  return status;
}

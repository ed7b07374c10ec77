#pragma once
// What the benchmarks against a real systemd share: the throwaway container
// (scripts/container.sh) they boot and shut down, the tool started inside it on a
// pseudo-terminal, a bash kept running inside it as an administrator's shell at a prompt, and
// the statistics they report.
//
// Set in the environment:
//   TOLVANE_BENCH_TOOL=PATH        another build of the tool instead of this build's
//   TOLVANE_BENCH_WRAP="CMD ARGS"  run the tool under CMD inside the container (strace, perf)
//   TOLVANE_CONTAINER_STATE=DIR    use the running container whose state container.sh keeps in
//                                  DIR, and leave it running
//
// A benchmark that includes this defines TOLVANE_SOURCE_DIR, TOLVANE_BUILD_DIR and
// TOLVANE_BENCH_CONTAINER_STATE_DIR (a folder of its own, so that two of them can run at once).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "container.h"
#include "harness.h"
#include "main_screen.h"

namespace benchcontainer {

/// The environment the tool and the shell both get inside the container.
inline const std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                                     "COLORTERM=truecolor",
                                                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

namespace detail {

inline std::string stateDir = TOLVANE_BENCH_CONTAINER_STATE_DIR;
inline bool started = false;

/// `bash container.sh stop STATE`, built before any signal can arrive.
inline std::vector<std::string> stopCommand;
inline std::vector<char*> stopArgv;

/// Runs the stop command and waits for it; async-signal-safe.
inline void stopNow() {
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(stopArgv[0], stopArgv.data());
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

inline void onFatalSignal(int sig) {
  if (started) {
    started = false;
    stopNow();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

inline int runCommand(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "'" : " '") + arg + "'";
  return std::system(line.c_str());
}

/// Boots the container with the sources and the build visible inside at the same paths.
inline bool start() {
  const std::string script = std::string(TOLVANE_SOURCE_DIR) + "/scripts/container.sh";
  stopCommand = {"bash", script, "stop", stateDir};
  for (std::string& arg : stopCommand) stopArgv.push_back(arg.data());
  stopArgv.push_back(nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    signal(sig, onFatalSignal);

  std::vector<std::string> command = {"bash", script, "start", stateDir, TOLVANE_SOURCE_DIR};
  const std::string build = TOLVANE_BUILD_DIR;
  if (!build.starts_with(std::string(TOLVANE_SOURCE_DIR) + "/")) command.push_back(build);
  started = true;
  runCommand(command);
  setenv("TOLVANE_CONTAINER_STATE", stateDir.c_str(), 1);
  if (auto reason = systemtest::containerUnavailable()) {
    std::fprintf(stderr, "no container: %s\n", reason->c_str());
    return false;
  }
  return true;
}

}  // namespace detail

/// Makes the container ready: one that is already running (TOLVANE_CONTAINER_STATE names its
/// state folder) is used as it is and left running; otherwise one is booted for this run, to be
/// shut down by shutDown() or by a fatal signal. False when there is none to use.
inline bool bootOrUse() {
  const char* given = std::getenv("TOLVANE_CONTAINER_STATE");
  if (given != nullptr && *given != '\0') return !systemtest::containerUnavailable();
  return detail::start();
}

/// Shuts down the container bootOrUse() booted, if it did.
inline void shutDown() {
  if (!detail::started) return;
  detail::started = false;
  detail::stopNow();
}

/// The iterations that the environment variable `variable` asks for, else `fallback`.
inline int iterationsFrom(const char* variable, int fallback) {
  const char* given = std::getenv(variable);
  return given != nullptr ? std::max(1, std::atoi(given)) : fallback;
}

/// Runs the benchmarks registered so far once the container is ready (bootOrUse(), then
/// `prepare()`, both true), and shuts down what bootOrUse() booted afterwards, also when a
/// benchmark throws. main's exit status: 1 when there was nothing to run them in.
template <typename Prepare>
int runBenchmarks(Prepare prepare) {
  int status = 0;
  try {
    if (bootOrUse() && prepare()) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      status = 1;
    }
  } catch (...) {
    shutDown();
    throw;
  }
  shutDown();
  benchmark::Shutdown();
  return status;
}

/// The tool inside the container on a 160x40 terminal, with `environment` and nothing else.
inline std::unique_ptr<e2e::TerminalSession> startTool() {
  e2e::SpawnOptions o;
  o.argv = {
      "/usr/bin/nsenter", "-t", std::to_string(systemtest::containerLeader()), "-a", "env", "-i"};
  o.argv.insert(o.argv.end(), environment.begin(), environment.end());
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

/// A bash kept running inside the container, with the tool's environment, as an
/// administrator's shell at a prompt: it reads its commands from a pipe, and whatever they
/// print goes to another pipe, read here.
class Shell {
 public:
  Shell() {
    std::vector<std::string> args = {
        "/usr/bin/nsenter", "-t", std::to_string(systemtest::containerLeader()), "-a", "env", "-i"};
    args.insert(args.end(), environment.begin(), environment.end());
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

  /// Runs `commands` (one line) with its output on the pipe, and returns how long they took in
  /// seconds, as bash times them with $EPOCHREALTIME, so that handing it the line is not
  /// counted; negative when the shell printed no timing.
  double seconds(const std::string& commands) {
    const std::string output =
        run("s=$EPOCHREALTIME; " + commands + "; e=$EPOCHREALTIME; echo \"@@ $s $e\"", "@@ ");
    const auto mark = output.rfind("@@ ");
    if (mark == std::string::npos) return -1;
    std::istringstream in(output.substr(mark + 3));
    double begin = 0, end = 0;
    if (!(in >> begin >> end)) return -1;
    return end - begin;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

/// The tool's and the shell's times of each pair, and the counters they give.
struct Pairs {
  std::vector<double> tool, shell, ratio;

  void add(double toolSeconds, double shellSeconds) {
    tool.push_back(toolSeconds);
    shell.push_back(shellSeconds);
    ratio.push_back(toolSeconds / shellSeconds);
  }

  /// The medians, minima and maxima of both in milliseconds, the ratio of the medians, the
  /// median pair ratio with its quartiles, and that ratio over `budget` (budget_used).
  void report(benchmark::State& state, double budget) const {
    const auto ms = [](double seconds) { return seconds * 1e3; };
    state.counters["tool_ms"] = ms(median(tool));
    state.counters["tool_min_ms"] = ms(*std::min_element(tool.begin(), tool.end()));
    state.counters["tool_max_ms"] = ms(*std::max_element(tool.begin(), tool.end()));
    state.counters["shell_ms"] = ms(median(shell));
    state.counters["shell_min_ms"] = ms(*std::min_element(shell.begin(), shell.end()));
    state.counters["shell_max_ms"] = ms(*std::max_element(shell.begin(), shell.end()));
    state.counters["ratio_of_medians"] = median(tool) / median(shell);
    state.counters["pair_ratio"] = median(ratio);
    state.counters["pair_ratio_p25"] = quantile(ratio, 0.25);
    state.counters["pair_ratio_p75"] = quantile(ratio, 0.75);
    state.counters["budget_used"] = median(ratio) / budget;
  }
};

/// Each step's time since the one before it (since the start for the first), into `steps`,
/// for the steps of `order` whose times both showed.
template <typename Step, typename Times>
void addStepTimes(std::map<Step, std::vector<double>>& steps, const Times& times,
                  std::initializer_list<Step> order) {
  std::optional<double> previous = 0.0;
  for (Step step : order) {
    if (previous && times[step]) steps[step].push_back(*times[step] - *previous);
    previous = times[step];
  }
}

/// The median of each step's times as the counter of its name, in milliseconds.
template <typename Step>
void reportSteps(benchmark::State& state, const std::map<Step, std::vector<double>>& steps,
                 std::initializer_list<std::pair<Step, const char*>> named) {
  for (const auto& [step, name] : named) {
    const auto found = steps.find(step);
    if (found != steps.end() && !found->second.empty()) {
      state.counters[name] = median(found->second) * 1e3;
    }
  }
}

}  // namespace benchcontainer

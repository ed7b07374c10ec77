#pragma once
// Access to the throwaway systemd container that scripts/container.sh boots once per test run
// (the ctest fixture "system_container"). Tests derive from ContainerTest, which skips them with
// the reason when there is no container, and run programs inside with runInContainer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace systemtest {

/// What a program run inside the container did: its exit status (128 + the signal when it was
/// killed, -1 when it could not be started) and its standard output and error together.
struct RunResult {
  int exitCode = -1;
  std::string output;
};

/// The folder in which container.sh keeps the container's pids: $TOLVANE_CONTAINER_STATE, else
/// the one this build's ctest fixture uses.
inline std::string containerStateDir() {
  if (const char* dir = std::getenv("TOLVANE_CONTAINER_STATE"); dir != nullptr && *dir != '\0') {
    return dir;
  }
#ifdef TOLVANE_CONTAINER_STATE_DIR
  return TOLVANE_CONTAINER_STATE_DIR;
#else
  return {};
#endif
}

inline std::optional<std::string> readStateFile(const std::string& name) {
  std::ifstream in(containerStateDir() + "/" + name);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

/// The pid, on this side, of the container's systemd (its pid 1); 0 when there is none.
inline pid_t containerLeader() {
  const std::optional<std::string> pid = readStateFile("leader.pid");
  if (!pid || pid->empty()) return 0;
  return static_cast<pid_t>(std::strtol(pid->c_str(), nullptr, 10));
}

/// Why the tests cannot use a container, or nothing when they can.
inline std::optional<std::string> containerUnavailable() {
  if (containerStateDir().empty()) return "no container state folder is known";
  if (std::optional<std::string> reason = readStateFile("unavailable")) return *reason;
  const pid_t leader = containerLeader();
  if (leader <= 0) {
    return "the container was not started (the ctest fixture boots it: ctest -L system)";
  }
  char exe[64] = {};
  const std::string link = "/proc/" + std::to_string(leader) + "/exe";
  if (readlink(link.c_str(), exe, sizeof exe - 1) < 0 ||
      std::string(exe) != "/usr/lib/systemd/systemd") {
    return "the container's systemd is gone";
  }
  return std::nullopt;
}

/// Runs `argv` here, with this process's environment, and waits for it: its standard output
/// and error together, and its exit status (128 + N after signal N). Standard input is the null
/// device.
inline RunResult runHere(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  RunResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

/// Runs `argv` inside the container: nsenter joins all of its namespaces, and the program gets
/// a small fixed environment. Standard input is the null device.
inline RunResult runInContainer(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {
      "nsenter", "-t", std::to_string(containerLeader()),    "-a",
      "env",     "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
  full.insert(full.end(), argv.begin(), argv.end());
  return runHere(std::move(full));
}

/// Runs `sh -c script` inside the container.
inline RunResult shellInContainer(const std::string& script) {
  return runInContainer({"sh", "-c", script});
}

/// Runs `sh -c script` inside the container again and again until it prints `expected`. A
/// failure names the script, what it should have printed and what it printed last.
inline ::testing::AssertionResult waitForOutput(
    const std::string& script, const std::string& expected,
    std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const RunResult last = shellInContainer(script);
    if (last.output == expected) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= end) {
      return ::testing::AssertionFailure()
             << "gave up after " << deadline.count() << " s waiting for `" << script
             << "` to print \"" << expected << "\"; it last printed \"" << last.output
             << "\" (exit status " << last.exitCode << ")";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

#ifdef TOLVANE_UNIT_PROBE
/// Runs the unit layer's command-line front (tests/system/unit_probe.cpp) inside the container
/// with `args` ("create NAME ...", "remove NAME").
inline RunResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOLVANE_UNIT_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runInContainer(argv);
}
#endif

/// Base of every test that needs the container: skips, with the reason, when there is none.
/// Takes away, after each test whether or not it passed, the units and paths it names.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> reason = containerUnavailable()) {
      GTEST_SKIP() << "no systemd container: " << *reason;
    }
  }

  void TearDown() override {
    // stop apart from disable: disable fails for a masked unit, and --now would then not stop.
    std::string script;
    for (const std::string& name : names_) {
      script += "systemctl stop '" + name + "'; systemctl disable '" + name +
                "'; rm -f '/etc/systemd/system/" + name + "'; systemctl reset-failed '" + name +
                "'; ";
    }
    for (const std::string& path : paths_) script += "rm -rf '" + path + "'; ";
    if (!script.empty()) shellInContainer(script + "systemctl daemon-reload");
  }

  /// Takes away whatever a test left of unit `name`, whether or not it passed.
  void cleanUpAfterwards(const std::string& name) { names_.push_back(name); }
  /// Removes `path` (a file, link or folder in the container) after the test.
  void removeAfterwards(const std::string& path) { paths_.push_back(path); }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> paths_;
};

}  // namespace systemtest

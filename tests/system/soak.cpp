// Many create-and-delete round trips through the interface against a real systemd: nothing is
// left behind in systemd, and the tool's descriptors and memory stay flat.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "harness.h"
#include "main_screen.h"

namespace systemtest {
namespace {

using e2e::Key;
using e2e::listShows;
using e2e::TerminalSession;

constexpr int roundTrips = 100;
/// Rounds run before the first measurement, so that caches and thread pools have settled.
constexpr int warmUp = 10;

/// The only child of `parent` (nsenter forks the tool into the container's namespaces).
pid_t onlyChild(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

int openDescriptors(pid_t pid) {
  int count = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

/// The fewest descriptors the tool holds over half a second: one a task has open for a moment
/// (a query's pipe) drops out, one that leaked stays.
int steadyDescriptors(TerminalSession& t, pid_t pid) {
  int fewest = openDescriptors(pid);
  for (int i = 0; i < 20; ++i) {
    t.settle(std::chrono::milliseconds(25));
    fewest = std::min(fewest, openDescriptors(pid));
  }
  return fewest;
}

/// Resident memory in KiB.
long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

/// The tool in the container's namespaces, with a clean environment, in a 160x40 terminal.
e2e::SpawnOptions toolInContainer() {
  e2e::SpawnOptions o;
  o.argv = {"/usr/bin/nsenter",
            "-t",
            std::to_string(containerLeader()),
            "-a",
            "env",
            "-i",
            "TERM=xterm-256color",
            "LANG=C.UTF-8",
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
            e2e::tolvaneBinary()};
  o.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  o.rows = 40;
  o.cols = 160;
  o.workingDirectory = "/";
  return o;
}

/// One round trip through the interface: service `base` created from the form, listed, then
/// deleted and gone from the list.
::testing::AssertionResult createAndDelete(TerminalSession& t, const std::string& base) {
  const std::string name = base + ".service";
  t.click(e2e::MainLayout(t).buttonCentre(0));
  if (auto r = t.waitForText(" 新建服务 "); !r) return r;
  t.send(base);
  t.key(Key::Tab);
  t.key(Key::Tab);
  t.send("/bin/sleep 31536000");
  t.key(Key::Tab);
  t.key(Key::Tab);
  t.key(Key::Enter);
  if (auto r = t.waitFor([&] { return listShows(t, name); }, name + " listed"); !r) return r;
  if (auto r = t.waitForNoText(" 新建服务 "); !r) return r;

  const auto row = t.find(name);
  if (!row) return ::testing::AssertionFailure() << name << " not on screen\n" << t.dump();
  t.click(*row);
  t.click(e2e::MainLayout(t).buttonCentre(1));
  if (auto r = t.waitForText("确定删除"); !r) return r;
  t.key(Key::Enter);
  if (auto r = t.waitFor([&] { return !listShows(t, name); }, name + " gone from the list"); !r) {
    return r;
  }
  return t.waitForNoText("确定删除");
}

class Soak : public ContainerTest {};

TEST_F(Soak, HundredCreateAndDeleteRoundTripsLeaveNothingBehind) {
  auto t = std::make_unique<TerminalSession>(toolInContainer());
  ASSERT_TRUE(t->waitForText(e2e::listTitle));
  const pid_t tool = onlyChild(t->pid());
  ASSERT_GT(tool, 0);

  int fdsAfterWarmUp = 0;
  long rssAfterWarmUp = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < roundTrips; ++round) {
    const std::string base = "tolvane-soak-" + std::to_string(round);
    const std::string name = base + ".service";
    cleanUpAfterwards(name);

    ASSERT_TRUE(createAndDelete(*t, base)) << "round " << round;

    if ((round + 1) % 10 == 0) {
      // The soak takes minutes: a line every ten rounds shows that it is alive, and how far it
      // is (scripts/test shows its output as it comes).
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - started);
      std::printf("soak: %d of %d round trips done, %lld s\n", round + 1, roundTrips,
                  static_cast<long long>(seconds.count()));
      std::fflush(stdout);
    }
    if (round + 1 == warmUp) {
      // Measured while the tool is idle: no details query running.
      ASSERT_TRUE(t->waitForNoText(e2e::loadingText));
      fdsAfterWarmUp = steadyDescriptors(*t, tool);
      rssAfterWarmUp = residentKiB(tool);
    }
  }
  ASSERT_TRUE(t->waitForNoText(e2e::loadingText));
  const int fdsAtEnd = steadyDescriptors(*t, tool);
  const long rssAtEnd = residentKiB(tool);
  std::printf("descriptors after %d rounds: %d, after %d: %d; resident KiB: %ld, then %ld\n",
              warmUp, fdsAfterWarmUp, roundTrips, fdsAtEnd, rssAfterWarmUp, rssAtEnd);
  RecordProperty("descriptors_after_warm_up", fdsAfterWarmUp);
  RecordProperty("descriptors_at_end", fdsAtEnd);
  RecordProperty("resident_kib_after_warm_up", std::to_string(rssAfterWarmUp));
  RecordProperty("resident_kib_at_end", std::to_string(rssAtEnd));
  EXPECT_EQ(fdsAtEnd, fdsAfterWarmUp);
  // Flat: a leak of a few KiB a round would show as several hundred KiB over 90 rounds.
  EXPECT_LT(rssAtEnd - rssAfterWarmUp, 512) << "resident memory grew";

  // Nothing of the units is left in systemd: no file, no wants link, no loaded unit, no
  // process.
  EXPECT_EQ(shellInContainer("ls /etc/systemd/system | grep -c tolvane-soak; "
                             "ls /etc/systemd/system/multi-user.target.wants | grep -c "
                             "tolvane-soak")
                .output,
            "0\n0\n");
  EXPECT_EQ(
      shellInContainer("systemctl list-units --all --no-legend --plain 'tolvane-soak-*'").output,
      "");
  EXPECT_NE(runInContainer({"pgrep", "-f", "sleep 31536000"}).exitCode, 0);

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
}

}  // namespace
}  // namespace systemtest

// A creation or a deletion cut off at any instant, against a real systemd: what the cut leaves,
// a new session can finish. unit_probe runs inside the container; a stand-in systemctl first on
// its PATH logs each call and, at the step it is told, kills the probe before the real call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "container.h"

namespace systemtest {
namespace {

const std::string unitDir = "/etc/systemd/system/";
const std::string standIns = "/run/tolvane-cut";
const std::string path = "PATH=" + standIns + ":/usr/sbin:/usr/bin:/sbin:/bin";

/// The probe with the stand-in systemctl, which kills it when the call's verb is `cutAt`.
RunResult probeCutAt(const std::string& cutAt, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env", path, "TOLVANE_CUT_AT=" + cutAt, TOLVANE_UNIT_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runInContainer(argv);
}

std::string property(const std::string& name, const std::string& key) {
  return runInContainer({"systemctl", "show", "--property=" + key, "--value", name}).output;
}

std::string sh(const std::string& script) { return shellInContainer(script).output; }

class CutOff : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    if (IsSkipped()) return;
    removeAfterwards(standIns);
    // The stand-in: logs the call, kills its parent (the probe) at the step it is told, else
    // runs the real systemctl.
    ASSERT_EQ(runInContainer({"sh", "-c",
                              "mkdir -p " + standIns + " && printf '%s' \"$1\" > " + standIns +
                                  "/systemctl && chmod 755 " + standIns + "/systemctl",
                              "sh",
                              "#!/bin/sh\n"
                              "echo \"$*\" >> " +
                                  standIns +
                                  "/log\n"
                                  "if [ \"$1\" = \"$TOLVANE_CUT_AT\" ]; then kill -KILL $PPID; "
                                  "exit 1; fi\n"
                                  "exec /usr/bin/systemctl \"$@\"\n"})
                  .exitCode,
              0);
  }
};

// A failed unit whose deletion is cut after its file went and before the reload: systemd
// holds nothing of it that the list would not show (it forgot the failed state first).
TEST_F(CutOff, AFailedUnitCutAfterItsRemovalLeavesNothingFailedBehind) {
  const std::string name = "tolvane-cut-failed.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(runInContainer({"sh", "-c",
                            "printf '[Service]\\nExecStart=/bin/false\\n' > " + unitDir + name +
                                " && systemctl daemon-reload && systemctl start " + name})
                .exitCode,
            0);
  // A simple service's start returns before its program has run and failed.
  ASSERT_TRUE(waitForOutput("systemctl is-failed " + name, "failed\n"));

  const RunResult cut = probeCutAt("daemon-reload", {"remove", name});
  EXPECT_EQ(cut.exitCode, 128 + 9) << cut.output;
  EXPECT_NE(runInContainer({"test", "-e", unitDir + name}).exitCode, 0);
  // Nothing a new session's list would miss: not failed, nothing listed as failed.
  EXPECT_NE(sh("systemctl is-failed " + name), "failed\n");
  EXPECT_EQ(sh("systemctl list-units --failed --all --plain --no-legend --full | grep -c " + name),
            "0\n");
  EXPECT_EQ(probe({"list"}).output.find(name), std::string::npos);
}

// An alias whose deletion is cut before the reload: systemd still resolves the name, which the
// list no longer shows. Creating a unit of that name reloads first and goes ahead.
TEST_F(CutOff, AnAliasCutBeforeTheReloadCanBeCreatedAgain) {
  const std::string real = "tolvane-cut-real.service";
  const std::string alias = "tolvane-cut-alias.service";
  cleanUpAfterwards(alias);
  cleanUpAfterwards(real);
  ASSERT_EQ(runInContainer({"sh", "-c",
                            "printf '[Service]\\nExecStart=/bin/sleep infinity\\n' > " + unitDir +
                                real + " && ln -s " + real + " " + unitDir + alias +
                                " && systemctl daemon-reload && systemctl start " + real +
                                " && systemctl show -p Id --value " + alias})
                .output,
            real + "\n");

  const RunResult cut = probeCutAt("daemon-reload", {"remove", alias});
  EXPECT_EQ(cut.exitCode, 128 + 9) << cut.output;
  EXPECT_NE(runInContainer({"test", "-L", unitDir + alias}).exitCode, 0);
  ASSERT_EQ(property(alias, "Id"), real + "\n") << "systemd forgot the alias without a reload";

  EXPECT_EQ(probe({"create", alias, "/bin/sleep infinity"}).output, "started\n");
  EXPECT_EQ(property(alias, "Id"), alias + "\n");
  EXPECT_EQ(property(real, "ActiveState"), "active\n");
}

// Deletions and creations killed at random instants: after each, a new session completes the
// action. TOLVANE_CUT_SEED repeats a run, TOLVANE_CUT_ROUNDS sets its length (24).
TEST_F(CutOff, ActionsKilledAtRandomInstantsAreCompletedByTheNextSession) {
  const char* seedText = std::getenv("TOLVANE_CUT_SEED");
  const unsigned seed = seedText != nullptr
                            ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                            : std::random_device{}();
  const char* roundsText = std::getenv("TOLVANE_CUT_ROUNDS");
  const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 24;
  std::cout << "seed " << seed << " (TOLVANE_CUT_SEED=" << seed << " repeats this run)\n";
  std::mt19937 random(seed);
  // ms after the start (timeout takes 0 for no limit at all)
  std::uniform_int_distribution<int> instant(1, 600);

  const std::string name = "tolvane-cut-random.service";
  cleanUpAfterwards(name);
  for (int round = 0; round < rounds; ++round) {
    const bool deleting = round % 2 == 1;
    const int ms = instant(random);
    SCOPED_TRACE((deleting ? "deletion killed after " : "creation killed after ") +
                 std::to_string(ms) + " ms (round " + std::to_string(round) + ")");
    if (deleting) {
      // A running unit, whatever the creation before left.
      ASSERT_EQ(runInContainer({"sh", "-c", "systemctl is-active " + name}).output, "active\n");
    }
    const std::string seconds =
        std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    const RunResult cut = runInContainer(
        deleting ? std::vector<std::string>{"timeout", "-s", "KILL", seconds, TOLVANE_UNIT_PROBE,
                                            "remove", name}
                 : std::vector<std::string>{"timeout", "-s", "KILL", seconds, TOLVANE_UNIT_PROBE,
                                            "create", name, "/bin/sleep infinity"});
    // No program of the killed session outlives it.
    // (The bracket keeps the shell that runs pgrep from matching itself.)
    EXPECT_TRUE(waitForOutput("pgrep -fc 'tolvane-cut-rando[m]' || true", "0\n"));

    if (deleting) {
      const bool listed = probe({"list"}).output.find(name + "\n") != std::string::npos;
      if (listed) {
        // Lines of what the reload applied may follow: a cut between disable --no-reload and the
        // reload leaves systemd 257 and 262 saying NeedDaemonReload=yes of every running unit
        // (the unit folder changed since it loaded them), which the next reload applies.
        const std::string completed = probe({"remove", name}).output;
        EXPECT_EQ(completed.substr(0, completed.find('\n') + 1), "removed\n")
            << completed << cut.output;
      }
      EXPECT_NE(runInContainer({"test", "-e", unitDir + name}).exitCode, 0);
      EXPECT_NE(sh("systemctl is-active " + name), "active\n");
      EXPECT_NE(sh("systemctl is-failed " + name), "failed\n");
    } else {
      // As above, lines of what the reload applied may follow the first.
      const std::string again = probe({"create", name, "/bin/sleep infinity"}).output;
      const std::string first = again.substr(0, again.find('\n') + 1);
      EXPECT_TRUE(first == "started\n" || first == "restarted\n") << again << cut.output;
      EXPECT_EQ(sh("systemctl is-active " + name), "active\n");
      EXPECT_EQ(sh("systemctl is-enabled " + name), "enabled\n");
    }
    if (HasFatalFailure()) return;
  }
}

// Re-creations that systemd's assembly refuses (a drop-in sets User=nobody) cut at random
// instants by SIGTERM, SIGINT, SIGHUP (caught: the call that runs ends, nothing after it) or
// SIGKILL: right after each cut the previous file is under its name, or kept beside the new
// one; the next session puts it back, removes the link the cut's enable made, and refuses, so
// the new text with the drop-in's user is never what systemd loads, nor enabled. The drop-in
// is one of the name's prefix (tolvane-cut-.service.d), which enable does not read: the
// refusal comes after the enable and the reload. TOLVANE_CUT_SEED and TOLVANE_CUT_ROUNDS (16)
// as above.
TEST_F(CutOff, RefusedRecreationsCutAtRandomInstantsLeaveThePreviousFile) {
  const char* seedText = std::getenv("TOLVANE_CUT_SEED");
  const unsigned seed = seedText != nullptr
                            ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                            : std::random_device{}();
  const char* roundsText = std::getenv("TOLVANE_CUT_ROUNDS");
  const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 16;
  std::cout << "seed " << seed << " (TOLVANE_CUT_SEED=" << seed << " repeats this run)\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> instant(1, 700);
  const std::vector<std::string> signals = {"TERM", "INT", "HUP", "KILL"};
  std::uniform_int_distribution<std::size_t> signal(0, signals.size() - 1);

  const std::string name = "tolvane-cut-recreate.service";
  const std::string file = unitDir + name;
  const std::string kept = unitDir + "." + name + ".tolvane-old";
  const std::string link = unitDir + "multi-user.target.wants/" + name;
  const std::string dropIns = unitDir + "tolvane-cut-.service.d";
  const std::string previous = "[Service]\nExecStart=/bin/sleep 1001\n";
  int keptByCut = 0;
  int enabledByCut = 0;
  cleanUpAfterwards(name);
  removeAfterwards(dropIns);
  ASSERT_EQ(runInContainer({"sh", "-c",
                            "mkdir -p " + dropIns + " && printf '[Service]\\nUser=nobody\\n' > " +
                                dropIns + "/user.conf && printf '%s' \"$1\" > " + file +
                                " && systemctl daemon-reload",
                            "sh", previous})
                .exitCode,
            0);
  for (int round = 0; round < rounds; ++round) {
    const int ms = instant(random);
    const std::string& sig = signals[signal(random)];
    SCOPED_TRACE("re-creation cut by SIG" + sig + " after " + std::to_string(ms) + " ms (round " +
                 std::to_string(round) + ")");
    const std::string seconds =
        std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    const RunResult cut = runInContainer(
        {"timeout", "-s", sig, seconds, TOLVANE_UNIT_PROBE, "create", name, "/bin/sleep infinity"});
    EXPECT_TRUE(waitForOutput("pgrep -fc 'tolvane-cut-recreat[e]' || true", "0\n"));

    // Right after the cut: the previous file under its name, or kept beside the new one.
    const std::string there = sh("cat " + file);
    if (there != previous) {
      ++keptByCut;
      EXPECT_EQ(sh("cat " + kept + " 2>/dev/null"), previous) << cut.output;
    }
    if (runInContainer({"test", "-L", link}).exitCode == 0) ++enabledByCut;
    // The next session.
    const std::string again = probe({"create", name, "/bin/sleep infinity"}).output;
    EXPECT_TRUE(again.starts_with("refused: drop-in " + dropIns + "/user.conf (User)\n"))
        << again << cut.output;
    EXPECT_EQ(sh("cat " + file), previous);
    EXPECT_EQ(sh("ls -A " + unitDir + " | grep -c tolvane-cut-recreate || true"), "1\n")
        << sh("ls -A " + unitDir) << "(only the file)";
    EXPECT_NE(runInContainer({"test", "-L", link}).exitCode, 0) << "no link of the cut's enable";
    EXPECT_EQ(sh("systemctl is-enabled " + name), "static\n");
    EXPECT_NE(property(name, "ExecStart").find("argv[]=/bin/sleep 1001 "), std::string::npos)
        << property(name, "ExecStart");
    EXPECT_EQ(property(name, "NeedDaemonReload"), "no\n");
    EXPECT_NE(sh("systemctl is-active " + name), "active\n");
    if (HasFatalFailure()) return;
  }
  std::cout << keptByCut << " of " << rounds << " cuts came after the write, " << enabledByCut
            << " after the enable\n";
}

}  // namespace
}  // namespace systemtest

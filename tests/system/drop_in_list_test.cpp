// A creation against drop-ins that systemctl show cannot tell from the form's file: each
// setting a drop-in makes must be on the short list of settings that change no more than the
// unit's resources. What is off it refuses the creation and takes the attempt back; what is on it
// lets the unit run. unit_probe runs the unit layer inside the container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container.h"

namespace systemtest {
namespace {

const std::string unitDir = "/etc/systemd/system/";

std::string shown(const std::string& unit, const std::string& key) {
  return runInContainer({"systemctl", "show", "--property=" + key, "--value", unit}).output;
}

/// What a refusal must leave as it was: every entry of the unit folder (mtimes to the
/// nanosecond) and what systemd holds of `unit`.
std::string machineState(const std::string& unit) {
  return shellInContainer("ls -lAR --time-style=full-iso " + unitDir +
                          "; systemctl show --property=LoadState,ActiveState,SubState,MainPID,"
                          "FragmentPath,UnitFileState,NeedDaemonReload,User,ExecStartEx '" +
                          unit + "'")
      .output;
}

class CreationJudgesDropInsByTheList : public ContainerTest {
 protected:
  /// Writes `text` as the drop-in `file` of `unit` (in its own folder under unitDir) and has
  /// systemd load it; the folder goes after the test.
  std::string writeDropIn(const std::string& unit, const std::string& file,
                          const std::string& text) {
    const std::string folder = unitDir + unit + ".d";
    const std::string path = folder + "/" + file;
    removeAfterwards(folder);
    EXPECT_EQ(shellInContainer("mkdir -p '" + folder + "' && printf '%s' '" + text + "' > '" +
                               path + "' && systemctl daemon-reload")
                  .exitCode,
              0)
        << path;
    return path;
  }
};

// Each of these passes the comparison of what systemctl show says with the form's file: the
// arguments are joined with blanks, a bind mount or RemainAfterExit= shows in no compared
// property. The list refuses them by name, and nothing stays of the attempt.
TEST_F(CreationJudgesDropInsByTheList, ASettingOffTheListIsRefusedAndTakenBack) {
  const struct {
    std::string name;
    std::string command;
    std::string text;
    std::string key;
  } cases[] = {
      // Both read "/bin/sh -c sleep 2138 & exec sleep 2139" in ExecStartEx=.
      {.name = "tolvane-regroup.service",
       .command = "/bin/sh -c sleep 2138 & exec sleep 2139",
       .text = "[Service]\nExecStart=\nExecStart=/bin/sh -c \"sleep 2138 & exec sleep 2139\"\n",
       .key = "ExecStart"},
      // The main process would be another program under the name /bin/sleep.
      {.name = "tolvane-bind.service",
       .command = "/bin/sleep 2140",
       .text = "[Service]\nCPUWeight=50\nBindReadOnlyPaths=/opt/fake:/bin/sleep\n",
       .key = "BindReadOnlyPaths"},
      // active (exited) once /bin/true ended: nothing would run.
      {.name = "tolvane-remain.service",
       .command = "/bin/true",
       .text = "[Service]\nRemainAfterExit=yes\n",
       .key = "RemainAfterExit"},
      {.name = "tolvane-nobody.service",
       .command = "/bin/sleep 2141",
       .text = "# another user\n[Service]\nMemoryMax=100M\nUser = nobody\n",
       .key = "User"},
      // A file systemd's parser rejects: whatever it set before, it is refused as one that
      // leaves the unit unloadable.
      {.name = "tolvane-unparsed.service",
       .command = "/bin/sleep 2144",
       .text = "[Service]\nMemoryMax=100M\n[Service\nUser=nobody\n",
       .key = "LoadState"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cleanUpAfterwards(c.name);
    const std::string dropIn = writeDropIn(c.name, "over.conf", c.text);
    const std::string before = machineState(c.name);

    const std::string output = probe({"create", c.name, c.command}).output;

    EXPECT_EQ(output, "refused: drop-in " + dropIn + " (" + c.key + ")\n");
    EXPECT_EQ(machineState(c.name), before);
    EXPECT_EQ(shown(c.name, "LoadState"), "not-found\n");
  }
}

// A drop-in that only sets resource limits, and set-property's own files: the unit runs with
// them.
TEST_F(CreationJudgesDropInsByTheList, ResourceLimitsPassAndTheUnitRunsWithThem) {
  const std::string name = "tolvane-limited.service";
  cleanUpAfterwards(name);
  writeDropIn(name, "limits.conf",
              "[Service]\n# set by the administrator\nCPUWeight=50\nMemoryMax=100M\n");

  EXPECT_EQ(probe({"create", name, "/bin/sleep 2142"}).output, "started\n");

  EXPECT_EQ(shown(name, "SubState"), "running\n");
  EXPECT_NE(shown(name, "MainPID"), "0\n");
  EXPECT_EQ(shown(name, "CPUWeight"), "50\n");
  EXPECT_EQ(shown(name, "MemoryMax"), "104857600\n");

  // set-property writes a file for each setting into system.control.
  removeAfterwards("/etc/systemd/system.control/" + name + ".d");
  ASSERT_EQ(
      runInContainer({"systemctl", "set-property", name, "TasksMax=50", "IOWeight=20"}).exitCode,
      0);
  EXPECT_EQ(probe({"create", name, "/bin/sleep 2143"}).output, "restarted\n");
  EXPECT_EQ(shown(name, "TasksMax"), "50\n");
  EXPECT_EQ(shown(name, "SubState"), "running\n");
}

}  // namespace
}  // namespace systemtest

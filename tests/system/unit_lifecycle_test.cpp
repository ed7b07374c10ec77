// The unit-management layer against a real systemd: unit_probe runs inside the container.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "container.h"

namespace systemtest {
namespace {

const std::string unitDir = "/etc/systemd/system/";
const std::string logHeading = "\n\n[green::b]===> 最近日志 (Journalctl -n 10) <===[-:-]\n";
const std::string statusHeading = "[yellow::b]===> 运行状态 (Systemd Status) <===[-:-]\n";

struct Details {
  std::string status;
  std::string log;
};

Details splitDetails(const std::string& text) {
  if (text.rfind(statusHeading, 0) != 0) return {};
  const std::size_t at = text.find(logHeading);
  if (at == std::string::npos) return {};
  return {text.substr(statusHeading.size(), at - statusHeading.size()),
          text.substr(at + logHeading.size())};
}

bool listed(const std::string& name) {
  const RunResult list = probe({"list"});
  return list.exitCode == 0 && ("\n" + list.output).find("\n" + name + "\n") != std::string::npos;
}

class ServiceLifecycle : public ContainerTest {};

std::string mainPid(const std::string& name) {
  return runInContainer({"systemctl", "show", "--property=MainPID", "--value", name}).output;
}

TEST_F(ServiceLifecycle, CreatedServiceRunsShowsItsLogAndIsRemovedCompletely) {
  const std::string name = "tolvane-tick.service";
  cleanUpAfterwards(name);

  // ExecStart takes the command line as systemd parses it: the quotes group the script.
  const RunResult created =
      probe({"create", name, "/bin/sh -c 'while true; do echo tick; sleep 1; done'"});
  ASSERT_EQ(created.output, "started\n");
  EXPECT_TRUE(listed(name));
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  EXPECT_EQ(runInContainer({"test", "-L", unitDir + "multi-user.target.wants/" + name}).exitCode,
            0);
  // The one reload loaded the file and the link enable had made: nothing is pending, and the
  // status shown in the details asks for no reload.
  EXPECT_EQ(runInContainer({"systemctl", "show", "--property=UnitFileState,NeedDaemonReload", name,
                            "multi-user.target"})
                .output,
            "UnitFileState=enabled\nNeedDaemonReload=no\n\n"
            "UnitFileState=static\nNeedDaemonReload=no\n");

  // The journal takes a moment to show the first lines.
  Details details;
  for (int attempt = 0; attempt < 60; ++attempt) {
    details = splitDetails(probe({"details", name}).output);
    if (details.log.find("tick\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_NE(details.status.find(name), std::string::npos) << details.status;
  EXPECT_NE(details.status.find("active (running)"), std::string::npos) << details.status;
  EXPECT_NE(details.log.find("tick\n"), std::string::npos) << details.log;

  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  EXPECT_EQ(runInContainer({"test", "-e", unitDir + name}).exitCode, 1);
  EXPECT_EQ(runInContainer({"test", "-L", unitDir + "multi-user.target.wants/" + name}).exitCode,
            1);
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "inactive\n");
  EXPECT_FALSE(listed(name));
}

// With Type=simple, systemctl start returns before the program is executed, so a missing
// absolute program does not fail the start; a unit it requires and waits for that fails does.
// The tool writes no such line, and a drop-in that added one would refuse the creation: another
// unit's enablement link in the unit's .requires folder pulls in one whose assertion does not
// hold, ordered before it.
TEST_F(ServiceLifecycle, FailedStartReturnsItsStatusAndLeavesTheUnitWrittenAndEnabled) {
  const std::string name = "tolvane-broken.service";
  const std::string asserting = "tolvane-asserting.service";
  cleanUpAfterwards(name);
  cleanUpAfterwards(asserting);
  removeAfterwards(unitDir + name + ".requires");
  ASSERT_EQ(shellInContainer("printf '[Unit]\\nAssertPathExists=/nonexistent/tolvane\\nBefore=" +
                             name + "\\n[Service]\\nExecStart=/bin/sleep 1000\\n' > " + unitDir +
                             asserting + " && mkdir -p " + unitDir + name + ".requires && ln -s " +
                             unitDir + asserting + " " + unitDir + name + ".requires/")
                .exitCode,
            0);

  EXPECT_EQ(probe({"create", name, "/bin/sleep 1000"}).output, "start failed: exit status 1\n");

  EXPECT_EQ(runInContainer({"test", "-f", unitDir + name}).exitCode, 0);
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");
  EXPECT_TRUE(listed(name));
  const Details details = splitDetails(probe({"details", name}).output);
  EXPECT_NE(details.status.find(name), std::string::npos) << details.status;

  // A unit that never ran is removed all the same.
  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  EXPECT_EQ(runInContainer({"test", "-e", unitDir + name}).exitCode, 1);
  EXPECT_EQ(runInContainer({"test", "-L", unitDir + "multi-user.target.wants/" + name}).exitCode,
            1);
}

TEST_F(ServiceLifecycle, MaskedUnitIsListedAndRemovedAsALink) {
  const std::string name = "tolvane-masked.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(shellInContainer("ln -s /dev/null '" + unitDir + name + "' && mkdir -p '" + unitDir +
                             "tolvane-folder.service' && systemctl daemon-reload")
                .exitCode,
            0);
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "masked\n");
  EXPECT_TRUE(listed(name));
  EXPECT_FALSE(listed("tolvane-folder.service"));

  // stop and disable fail for a masked unit; the link goes regardless, /dev/null stays.
  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  EXPECT_EQ(runInContainer({"test", "-L", unitDir + name}).exitCode, 1);
  EXPECT_EQ(runInContainer({"test", "-c", "/dev/null"}).exitCode, 0);
  EXPECT_EQ(runInContainer({"systemctl", "show", "--property=LoadState", "--value", name}).output,
            "not-found\n");
  EXPECT_FALSE(listed(name));
  EXPECT_EQ(probe({"remove", "tolvane-folder.service"}).output, "removed\n");
}

// A unit can be masked while it runs: it goes on running. Deleting the mask is all the removal
// does for it; the unit must neither be stopped nor restarted.
TEST_F(ServiceLifecycle, RemovingTheMaskOfARunningUnitUnmasksItAndLeavesItRunning) {
  const std::string name = "tolvane-runtime.service";
  const std::string runtimeFile = "/run/systemd/system/" + name;
  cleanUpAfterwards(name);
  removeAfterwards(runtimeFile);
  ASSERT_EQ(shellInContainer("printf '[Unit]\\nDescription=runs while masked\\n[Service]\\n"
                             "ExecStart=/bin/sleep infinity\\n' > " +
                             runtimeFile + " && systemctl daemon-reload && systemctl start " + name)
                .exitCode,
            0);
  ASSERT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  const std::string pid = mainPid(name);
  ASSERT_NE(pid, "0\n");

  ASSERT_EQ(shellInContainer("ln -s /dev/null " + unitDir + name + " && systemctl daemon-reload")
                .exitCode,
            0);
  ASSERT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "masked\n");
  ASSERT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  ASSERT_TRUE(listed(name));

  // The outcome is what systemd loads under the name now.
  EXPECT_EQ(probe({"remove", name}).output, "unmasked " + runtimeFile + " static active\n");
  EXPECT_EQ(runInContainer({"test", "-L", unitDir + name}).exitCode, 1);
  EXPECT_FALSE(listed(name));
  // The unit is loaded from its own file again, and it is the same process that runs.
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "static\n");
  EXPECT_EQ(
      runInContainer({"systemctl", "show", "--property=FragmentPath", "--value", name}).output,
      runtimeFile + "\n");
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  EXPECT_EQ(mainPid(name), pid);
  EXPECT_EQ(runInContainer({"test", "-f", runtimeFile}).exitCode, 0);
}

// systemd unquotes and C-unescapes the program of ExecStart=: the working directory written
// beside it must be the directory systemd runs that program from, and the unit must run there.
TEST_F(ServiceLifecycle, TheServiceRunsInTheDirectoryOfItsProgramAsSystemdReadsIt) {
  ASSERT_EQ(shellInContainer("mkdir -p '/opt/tolvane app' /opt/tolvane%pct && for d in "
                             "'/opt/tolvane app' /opt/tolvane%pct; do printf '#!/bin/sh\\nexec "
                             "sleep infinity\\n' > \"$d/run\" && chmod +x \"$d/run\"; done")
                .exitCode,
            0);
  removeAfterwards("/opt/tolvane app");
  removeAfterwards("/opt/tolvane%pct");
  const struct {
    std::string command;
    std::string directory;
  } cases[] = {
      {"/opt/tolvane\\x20app/run", "/opt/tolvane app"},
      {"\"/opt/tolvane app/run\" --flag", "/opt/tolvane app"},
      {"-/opt/tolvane\\sapp/run", "/opt/tolvane app"},
      {"'/opt/tolvane'\\040app/run", "/opt/tolvane app"},
      {"/opt/tolvane%%pct/run", "/opt/tolvane%pct"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "tolvane-dir" + std::to_string(++n) + ".service";
    cleanUpAfterwards(name);
    SCOPED_TRACE(c.command);
    ASSERT_EQ(probe({"create", name, c.command}).output, "started\n");
    EXPECT_EQ(runInContainer({"systemctl", "show", "--property=WorkingDirectory", "--value", name})
                  .output,
              c.directory + "\n");
    ASSERT_TRUE(waitForOutput("systemctl is-active " + name, "active\n"));
    const std::string pid = mainPid(name);
    EXPECT_EQ(
        runInContainer({"readlink", "/proc/" + pid.substr(0, pid.size() - 1) + "/cwd"}).output,
        c.directory + "\n");
    EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  }
}

// What systemd would read otherwise: the next line joined to this one, a line of its own.
TEST_F(ServiceLifecycle, ACommandTheUnitFileCannotCarryWritesNothing) {
  const std::string name = "tolvane-refused.service";
  cleanUpAfterwards(name);
  for (const std::string command :
       {"/bin/sleep 1000 \\", "/opt/a\\nb/run", "\"/bin/sleep 1", "relative/program --flag"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(probe({"create", name, command}).output, "refused: field\n");
    EXPECT_EQ(runInContainer({"test", "-e", unitDir + name}).exitCode, 1);
  }
}

// RefuseManualStop=yes: stop fails, the unit runs on. The file still goes (as asked), but the
// outcome must not read as a deletion.
TEST_F(ServiceLifecycle, AStopSystemdRefusedIsReportedNotHidden) {
  const std::string name = "tolvane-unstoppable.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(shellInContainer("printf '[Unit]\\nRefuseManualStop=yes\\n[Service]\\n"
                             "ExecStart=/bin/sleep infinity\\n[Install]\\n"
                             "WantedBy=multi-user.target\\n' > " +
                             unitDir + name +
                             " && systemctl daemon-reload && systemctl enable --now " + name)
                .exitCode,
            0);
  ASSERT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");

  // systemd says it would refuse the stop (CanStop=no): the deletion is refused before anything,
  // and the unit stays as it was, file, enablement and all.
  EXPECT_EQ(probe({"remove", name}).output, "refused: refuses manual stop\n");
  EXPECT_EQ(runInContainer({"test", "-e", unitDir + name}).exitCode, 0);
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  shellInContainer("systemctl kill " + name);
}

std::string property(const std::string& name, const std::string& key) {
  return runInContainer({"systemctl", "show", "--property=" + key, "--value", name}).output;
}

// systemctl start of a simple service returns before its program runs: what a creation reports
// is whether the unit still runs once it had a moment, with systemd's own reason when not.
TEST_F(ServiceLifecycle, AServiceThatCannotRunIsReportedWithSystemdsReason) {
  ASSERT_EQ(
      shellInContainer("mkdir -p /root /opt && chmod 700 /root && printf '#!/bin/sh\nexec sleep "
                       "infinity\n' > /root/tolvane-run && chmod 755 /root/tolvane-run && "
                       "printf '#!/bin/sh\nexit 1\n' > /opt/tolvane-exit1 && chmod 755 "
                       "/opt/tolvane-exit1")
          .exitCode,
      0);
  removeAfterwards("/root/tolvane-run");
  removeAfterwards("/opt/tolvane-exit1");
  const struct {
    std::string command;
    std::string user;
    std::string account;  // what the report must hold
  } cases[] = {
      {"/opt/nothing/run", "root", "203/EXEC 程序无法执行"},
      // nobody cannot enter /root, the program's folder.
      {"/root/tolvane-run", "nobody", "200/CHDIR 无法进入工作目录"},
      {"/opt/tolvane-exit1", "root", "1/FAILURE 程序以失败状态退出"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " as " + c.user);
    const std::string name = "tolvane-dies" + std::to_string(++n) + ".service";
    cleanUpAfterwards(name);
    const std::string output = probe({"create", name, c.command, c.user}).output;
    EXPECT_EQ(output.rfind("not running: ", 0), 0u) << output;
    EXPECT_NE(output.find(c.account), std::string::npos) << output;
    // Written and enabled all the same, as the report says.
    EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");
  }

  // Corrected and submitted again once it hit its start limit, the unit starts: the limit is
  // reset first.
  const std::string name = "tolvane-dies2.service";
  ASSERT_TRUE(waitForOutput("systemctl is-failed " + name, "failed\n"));
  EXPECT_EQ(probe({"create", name, "/root/tolvane-run", "root"}).output, "started\n");
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  EXPECT_EQ(property(name, "User"), "root\n");
}

TEST_F(ServiceLifecycle, AUserTheMachineDoesNotKnowIsRefusedAndNothingWritten) {
  const std::string name = "tolvane-nouser.service";
  cleanUpAfterwards(name);
  EXPECT_EQ(probe({"create", name, "/bin/sleep 1000", "tolvane-no-such-user"}).output,
            "refused: unknown user\n");
  EXPECT_EQ(runInContainer({"test", "-e", unitDir + name}).exitCode, 1);
}

// A unit of that name already exists for systemd: a file here would silently replace it.
TEST_F(ServiceLifecycle, ANameTheSystemAlreadyUsesIsRefusedAndNothingWritten) {
  // sshd.service is ssh.service's alias, as enabling ssh.service makes it.
  if (property("sshd.service", "Id") != "ssh.service\n") {
    ASSERT_EQ(runInContainer({"test", "-f", "/lib/systemd/system/ssh.service"}).exitCode, 0);
    ASSERT_EQ(shellInContainer("ln -s /lib/systemd/system/ssh.service " + unitDir +
                               "sshd.service && systemctl daemon-reload")
                  .exitCode,
              0);
    removeAfterwards(unitDir + "sshd.service");
  }
  const struct {
    std::string name;
    std::string shadowed;
  } cases[] = {
      {"dbus.service", "/systemd/system/dbus.service"},
      // Wherever ssh.service is loaded from (a mask of the container's own, say).
      {"sshd.service", "/ssh.service"},
      {"getty@tty9.service", "/systemd/system/getty@.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = runInContainer({"ls", "-la", unitDir}).output;
    const std::string output = probe({"create", c.name, "/bin/sleep 1000"}).output;
    EXPECT_EQ(output.rfind("refused: name in use by ", 0), 0u) << output;
    EXPECT_TRUE(output.ends_with(c.shadowed + "\n")) << output;
    EXPECT_EQ(runInContainer({"ls", "-la", unitDir}).output, before);
  }
}

TEST_F(ServiceLifecycle, RecreatingARunningServiceRunsTheNewCommand) {
  const std::string name = "tolvane-redo.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(probe({"create", name, "/bin/sleep 1001"}).output, "started\n");
  const std::string first = mainPid(name);

  EXPECT_EQ(probe({"create", name, "/bin/sleep 2002"}).output, "restarted\n");

  const std::string pid = mainPid(name);
  EXPECT_NE(pid, first);
  EXPECT_EQ(runInContainer({"cat", "/proc/" + pid.substr(0, pid.size() - 1) + "/cmdline"}).output,
            std::string("/bin/sleep\0002002\0", 16));
}

// Before anything stops, the removal checks that the entry can go: else the service would be
// down and disabled with its file still there.
TEST_F(ServiceLifecycle, AnEntryThatCannotBeRemovedLeavesTheServiceRunningAndEnabled) {
  const std::string name = "tolvane-kept.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(probe({"create", name, "/bin/sleep 1000"}).output, "started\n");
  const std::string pid = mainPid(name);

  // A read-only file system, for this removal only.
  const RunResult readOnly =
      runInContainer({"unshare", "-m", "sh", "-c",
                      "mount --bind " + unitDir + " " + unitDir + " && mount -o remount,bind,ro " +
                          unitDir + " && exec " + TOLVANE_UNIT_PROBE + " remove " + name});
  EXPECT_EQ(readOnly.output, "refused: remove " + unitDir + name + ": read-only file system\n");
  EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");

  if (runInContainer({"chattr", "+i", unitDir + name}).exitCode == 0) {
    const std::string immutable = probe({"remove", name}).output;
    runInContainer({"chattr", "-i", unitDir + name});
    EXPECT_EQ(immutable, "refused: remove " + unitDir + name + ": operation not permitted\n");
    EXPECT_EQ(runInContainer({"systemctl", "is-active", name}).output, "active\n");
    EXPECT_EQ(runInContainer({"systemctl", "is-enabled", name}).output, "enabled\n");
  } else {
    std::cout << "[ note ] this file system keeps no attributes: the immutable case is shown by "
                 "the unit tests\n";
  }
  EXPECT_EQ(mainPid(name), pid);
  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
}

TEST_F(ServiceLifecycle, DeletingATemplateStopsItsInstancesAndItsDetailsListThem) {
  const std::string name = "tolvane-tmpl@.service";
  cleanUpAfterwards("tolvane-tmpl@a.service");
  cleanUpAfterwards(name);
  ASSERT_EQ(
      shellInContainer("printf '[Service]\nExecStart=/bin/sleep infinity\n' > " + unitDir + name +
                       " && systemctl daemon-reload && systemctl start " + "tolvane-tmpl@a.service")
          .exitCode,
      0);
  const Details details = splitDetails(probe({"details", name}).output);
  EXPECT_EQ(details.status, "template\ninstance tolvane-tmpl@a.service active\n");

  EXPECT_EQ(probe({"remove", name}).output, "removed stopped tolvane-tmpl@a.service\n");
  EXPECT_EQ(runInContainer({"systemctl", "is-active", "tolvane-tmpl@a.service"}).output,
            "inactive\n");
  EXPECT_EQ(runInContainer({"test", "-e", unitDir + name}).exitCode, 1);

  // With no instance running, nothing to stop and nothing to warn of.
  ASSERT_EQ(shellInContainer("printf '[Service]\nExecStart=/bin/sleep infinity\n' > " + unitDir +
                             name + " && systemctl daemon-reload")
                .exitCode,
            0);
  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
}

TEST_F(ServiceLifecycle, ADeletedFailedUnitDoesNotLingerAsFailed) {
  const std::string name = "tolvane-failed.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(shellInContainer("printf '[Service]\nExecStart=/bin/false\n' > " + unitDir + name +
                             " && systemctl daemon-reload; systemctl start " + name + "; true")
                .exitCode,
            0);
  ASSERT_TRUE(waitForOutput("systemctl is-failed " + name, "failed\n"));

  EXPECT_EQ(probe({"remove", name}).output, "removed\n");

  EXPECT_EQ(runInContainer({"systemctl", "is-failed", name}).output, "inactive\n");
  EXPECT_EQ(runInContainer({"sh", "-c",
                            "systemctl list-units --failed --plain --no-legend | "
                            "grep -c tolvane-failed"})
                .output,
            "0\n");
}

TEST_F(ServiceLifecycle, DetailsOfAnUnknownUnitShowWhatSystemctlSaid) {
  const Details details = splitDetails(probe({"details", "tolvane-nothing.service"}).output);
  EXPECT_NE(details.status.find("tolvane-nothing.service could not be found"), std::string::npos)
      << details.status;
}

}  // namespace
}  // namespace systemtest

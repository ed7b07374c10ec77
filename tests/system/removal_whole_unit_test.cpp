// A deletion takes the whole unit and only it, against a real systemd: before anything is
// stopped, systemd is asked, and a deletion that would reach other units is refused with the
// machine left as it was; after the last step, systemd is asked what became of the unit.
// unit_probe runs inside the container.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container.h"

namespace systemtest {
namespace {

const std::string unitDir = "/etc/systemd/system/";

/// Writes `text` to `path` inside the container.
void writeFile(const std::string& path, const std::string& text) {
  ASSERT_EQ(runInContainer({"sh", "-c",
                            "mkdir -p \"$(dirname \"$2\")\" && printf '%s' \"$1\" > "
                            "\"$2\"",
                            "sh", text, path})
                .exitCode,
            0)
      << path;
}

std::string property(const std::string& name, const std::string& key) {
  return runInContainer({"systemctl", "show", "--property=" + key, "--value", name}).output;
}

bool exists(const std::string& path) {
  return runInContainer({"test", "-e", path}).exitCode == 0 ||
         runInContainer({"test", "-L", path}).exitCode == 0;
}

std::string sh(const std::string& script) { return shellInContainer(script).output; }

class RemovalWholeUnit : public ContainerTest {};

// 1. A unit that another unit would start again: a path, socket or timer unit that triggers it,
// a running unit that upholds it. Refused, naming that unit; nothing changed.
TEST_F(RemovalWholeUnit, AUnitThatAnotherUnitStartsIsRefusedNamingIt) {
  const struct {
    std::string starter;
    std::string text;
  } cases[] = {
      {"tolvane-t1.path", "[Path]\nPathExists=/run/tolvane-never\nUnit=tolvane-t1.service\n"},
      {"tolvane-t2.socket",
       "[Socket]\nListenStream=/run/tolvane-t2.sock\nService=tolvane-t2.service\n"},
      {"tolvane-t3.timer", "[Timer]\nOnCalendar=yearly\nUnit=tolvane-t3.service\n"},
      {"tolvane-t4-up.service",
       "[Unit]\nUpholds=tolvane-t4.service\n[Service]\nExecStart=/bin/sleep infinity\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "tolvane-t" + std::to_string(++n) + ".service";
    SCOPED_TRACE(c.starter);
    cleanUpAfterwards(c.starter);
    cleanUpAfterwards(name);
    removeAfterwards(unitDir + c.starter);
    writeFile(unitDir + name, "[Service]\nExecStart=/bin/sleep infinity\n");
    writeFile(unitDir + c.starter, c.text);
    ASSERT_EQ(sh("systemctl daemon-reload && systemctl start " + c.starter +
                 " && systemctl "
                 "is-active " +
                 c.starter),
              "active\n");
    const std::string stateBefore = property(name, "ActiveState");

    EXPECT_EQ(probe({"remove", name}).output, "refused: started by " + c.starter + "\n");
    EXPECT_TRUE(exists(unitDir + name));
    EXPECT_EQ(property(c.starter, "ActiveState"), "active\n");
    EXPECT_EQ(property(name, "ActiveState"), stateBefore);
  }
}

// 2. A unit that others require, are bound to, are part of, or name for their failure: refused,
// naming them, while they run. Wanting is weak: a unit that only wants it is no refusal.
TEST_F(RemovalWholeUnit, AUnitOthersDependOnIsRefusedNamingThem) {
  const struct {
    std::string dependency;
  } cases[] = {{"Requires"}, {"BindsTo"}, {"PartOf"}, {"OnFailure"}};
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    const std::string name = "tolvane-d" + std::to_string(n) + ".service";
    const std::string dependent = "tolvane-d" + std::to_string(n) + "-needs.service";
    SCOPED_TRACE(c.dependency);
    cleanUpAfterwards(dependent);
    cleanUpAfterwards(name);
    writeFile(unitDir + name, "[Service]\nExecStart=/bin/sleep infinity\n");
    writeFile(unitDir + dependent, "[Unit]\n" + c.dependency + "=" + name +
                                       "\n[Service]\nExecStart=/bin/sleep infinity\n");
    ASSERT_EQ(sh("systemctl daemon-reload && systemctl start " + name + " " + dependent +
                 " && systemctl is-active " + dependent),
              "active\n");

    EXPECT_EQ(probe({"remove", name}).output, "refused: needed by " + dependent + "\n");
    EXPECT_TRUE(exists(unitDir + name));
    EXPECT_EQ(property(name, "ActiveState"), "active\n");
    EXPECT_EQ(property(dependent, "ActiveState"), "active\n");
  }

  const std::string wanted = "tolvane-wanted.service";
  const std::string wanting = "tolvane-wanting.service";
  cleanUpAfterwards(wanting);
  cleanUpAfterwards(wanted);
  writeFile(unitDir + wanted, "[Service]\nExecStart=/bin/sleep infinity\n");
  writeFile(unitDir + wanting,
            "[Unit]\nWants=" + wanted + "\n[Service]\nExecStart=/bin/sleep infinity\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl start " + wanting +
               " && systemctl is-active " + wanted),
            "active\n");
  EXPECT_EQ(probe({"remove", wanted}).output, "removed\n");
  EXPECT_EQ(property(wanting, "ActiveState"), "active\n");

  // Required by a target only through its own [Install] RequiredBy=: the link that makes the
  // target require it is the one disable removes, so that is no refusal either.
  const std::string installed = "tolvane-installed.service";
  const std::string target = "tolvane-requiring.target";
  cleanUpAfterwards(installed);
  removeAfterwards(unitDir + target);
  removeAfterwards(unitDir + target + ".requires");
  writeFile(unitDir + target, "[Unit]\nDescription=tolvane requiring\n");
  writeFile(unitDir + installed,
            "[Service]\nExecStart=/bin/sleep infinity\n[Install]\n"
            "RequiredBy=" +
                target + "\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl enable " + installed +
               " >/dev/null 2>&1 && "
               "systemctl start " +
               target + " && systemctl show -p RequiredBy --value " + installed),
            target + "\n");
  EXPECT_EQ(probe({"remove", installed}).output, "removed\n");
  EXPECT_FALSE(exists(unitDir + target + ".requires/" + installed));
  sh("systemctl stop " + target);
}

// 3. An /etc copy of a packaged unit, and a mask of one: only the entry goes, as systemctl revert
// takes it; the packaged unit answers again, in the state it had, with its socket, the units it
// brings along and its alias untouched.
TEST_F(RemovalWholeUnit, AnEntryOverAPackagedUnitTakesOnlyTheEntry) {
  const std::string name = "systemd-networkd.service";
  const std::string packaged = property(name, "FragmentPath");
  ASSERT_NE(packaged, "\n");
  ASSERT_EQ(property(name, "ActiveState"), "active\n");
  removeAfterwards(unitDir + name);
  removeAfterwards(unitDir + name + ".d");
  const std::string pid = property(name, "MainPID");
  const std::string socketEnabled = sh("systemctl is-enabled systemd-networkd.socket");
  const std::string socketActive = sh("systemctl is-active systemd-networkd.socket");
  const std::string alias = unitDir + "dbus-org.freedesktop.network1.service";
  ASSERT_TRUE(exists(alias));
  ASSERT_EQ(sh("cp " + packaged.substr(0, packaged.size() - 1) + " " + unitDir + " && mkdir -p " +
               unitDir + name + ".d && printf '[Service]\\nEnvironment=TOLVANE=1\\n' > " + unitDir +
               name +
               ".d/tolvane.conf && systemctl daemon-reload && systemctl show -p "
               "FragmentPath --value " +
               name),
            unitDir + name + "\n");

  EXPECT_EQ(probe({"remove", name}).output,
            "uncovered " + packaged.substr(0, packaged.size() - 1) + " enabled active\n");
  EXPECT_FALSE(exists(unitDir + name));
  EXPECT_FALSE(exists(unitDir + name + ".d"));
  EXPECT_EQ(property(name, "FragmentPath"), packaged);
  EXPECT_EQ(property(name, "MainPID"), pid);
  EXPECT_EQ(sh("systemctl is-enabled " + name), "enabled\n");
  EXPECT_EQ(sh("systemctl is-enabled systemd-networkd.socket"), socketEnabled);
  EXPECT_EQ(sh("systemctl is-active systemd-networkd.socket"), socketActive);
  EXPECT_TRUE(exists(alias));

  // Deleting a mask is unmasking: the packaged unit comes back, enabled, to start at boot.
  const std::string masked = "systemd-networkd-wait-online.service";
  const std::string maskedFile = property(masked, "FragmentPath");
  ASSERT_EQ(sh("systemctl is-enabled " + masked), "enabled\n");
  removeAfterwards(unitDir + masked);
  ASSERT_EQ(sh("ln -s /dev/null " + unitDir + masked +
               " && systemctl daemon-reload && "
               "systemctl is-enabled " +
               masked),
            "masked\n");
  const std::string active = property(masked, "ActiveState");
  EXPECT_EQ(probe({"remove", masked}).output,
            "unmasked " + maskedFile.substr(0, maskedFile.size() - 1) + " enabled " + active);
  EXPECT_EQ(sh("systemctl is-enabled " + masked), "enabled\n");
  EXPECT_EQ(property(masked, "FragmentPath"), maskedFile);
}

// 4. A link whose file has another name (a deploy layout) is a unit of the link's name to
// systemd: it is stopped, disabled and unlinked; the file it links to stays.
TEST_F(RemovalWholeUnit, ALinkedUnitWhoseFileHasAnotherNameIsStoppedDisabledAndUnlinked) {
  const std::string name = "tolvane-myapp.service";
  const std::string file = "/opt/tolvane-myapp/current/deploy/tolvane-myapp-systemd.service";
  cleanUpAfterwards(name);
  removeAfterwards("/opt/tolvane-myapp");
  writeFile(file,
            "[Service]\nExecStart=/bin/sleep infinity\n[Install]\nWantedBy=multi-user.target\n");
  ASSERT_EQ(
      sh("ln -s " + file + " " + unitDir + name +
         " && systemctl daemon-reload && "
         "systemctl enable " +
         name + " >/dev/null 2>&1 && systemctl start " + name + " && systemctl is-active " + name),
      "active\n");
  ASSERT_EQ(property(name, "Id"), name + "\n");

  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  EXPECT_FALSE(exists(unitDir + name));
  EXPECT_FALSE(exists(unitDir + "multi-user.target.wants/" + name));
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(property(name, "LoadState"), "not-found\n");
  EXPECT_EQ(property(name, "ActiveState"), "inactive\n");
}

// 5. Only the instances that run from the template's own file are stopped with it.
TEST_F(RemovalWholeUnit, ATemplateStopsOnlyTheInstancesOfItsOwnFile) {
  const std::string name = "tolvane-fft@.service";
  cleanUpAfterwards("tolvane-fft@1.service");
  cleanUpAfterwards("tolvane-fft@own.service");
  removeAfterwards(unitDir + name);
  writeFile(unitDir + name, "[Service]\nExecStart=/bin/sleep infinity\n");
  writeFile(unitDir + "tolvane-fft@own.service", "[Service]\nExecStart=/bin/sleep infinity\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl start tolvane-fft@1.service "
               "tolvane-fft@own.service && systemctl is-active tolvane-fft@own.service"),
            "active\n");

  EXPECT_EQ(probe({"remove", name}).output, "removed stopped tolvane-fft@1.service\n");
  EXPECT_EQ(property("tolvane-fft@1.service", "ActiveState"), "inactive\n");
  EXPECT_EQ(property("tolvane-fft@own.service", "ActiveState"), "active\n");
  EXPECT_TRUE(exists(unitDir + "tolvane-fft@own.service"));
}

// 6. The unit's own drop-in folders go with it, in every place systemctl revert cleans; a folder
// shared with other units stays; the name created again has none of the old settings.
TEST_F(RemovalWholeUnit, TheUnitsOwnDropInFoldersGoAndTheNameIsCreatedAgainCleanly) {
  const std::string name = "tolvane-dropin-x.service";
  const std::string shared = unitDir + "tolvane-dropin-.service.d";
  cleanUpAfterwards(name);
  removeAfterwards(shared);
  const std::vector<std::string> own = {
      unitDir + name + ".d", "/etc/systemd/system.control/" + name + ".d",
      "/run/systemd/system/" + name + ".d", "/run/systemd/system.control/" + name + ".d"};
  for (const std::string& folder : own) removeAfterwards(folder);
  ASSERT_EQ(probe({"create", name, "/bin/sleep infinity"}).output, "started\n");
  // Each of another name: of drop-ins with the same name only the first place's counts.
  int n = 0;
  for (const std::string& folder : own) {
    writeFile(folder + "/50-tolvane-" + std::to_string(++n) + ".conf",
              "[Service]\nEnvironment=OLD=1\n");
  }
  // A limit: a drop-in that sets more would refuse the creation again.
  writeFile(shared + "/shared.conf", "[Service]\nTasksMax=77\n");
  ASSERT_EQ(
      sh("systemctl daemon-reload && systemctl show -p DropInPaths --value " + name + " | wc -w"),
      "5\n");

  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  for (const std::string& folder : own) EXPECT_FALSE(exists(folder)) << folder;
  EXPECT_TRUE(exists(shared + "/shared.conf"));

  ASSERT_EQ(probe({"create", name, "/bin/sleep infinity"}).output, "started\n");
  EXPECT_EQ(property(name, "DropInPaths"), shared + "/shared.conf\n");
  EXPECT_EQ(property(name, "Environment"), "\n");
  EXPECT_EQ(property(name, "TasksMax"), "77\n");
  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
}

// 7. What the deletion could not complete is found before anything: a unit that refuses a stop
// by hand, an enablement link that disable cannot remove, the tool inside the unit's own control
// group, systemd that does not answer. Each is refused and nothing changes.
TEST_F(RemovalWholeUnit, WhatCannotBeDoneIsRefusedBeforeAnything) {
  const std::string refusing = "tolvane-refusing.service";
  cleanUpAfterwards(refusing);
  writeFile(unitDir + refusing,
            "[Unit]\nRefuseManualStop=yes\n[Service]\nExecStart=/bin/sleep infinity\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl start " + refusing +
               " && systemctl "
               "is-active " +
               refusing),
            "active\n");
  EXPECT_EQ(probe({"remove", refusing}).output, "refused: refuses manual stop\n");
  EXPECT_TRUE(exists(unitDir + refusing));
  EXPECT_EQ(property(refusing, "ActiveState"), "active\n");
  sh("systemctl kill " + refusing);

  // A folder of its own, so that no other test's enable meets the immutable one.
  const std::string locked = "tolvane-locked.service";
  const std::string wants = unitDir + "tolvane-lock.target.wants";
  cleanUpAfterwards(locked);
  removeAfterwards(wants);
  removeAfterwards(unitDir + "tolvane-lock.target");
  writeFile(unitDir + "tolvane-lock.target", "[Unit]\nDescription=tolvane lock\n");
  writeFile(unitDir + locked,
            "[Service]\nExecStart=/bin/sleep infinity\n[Install]\n"
            "WantedBy=tolvane-lock.target\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl enable --now " + locked +
               " >/dev/null "
               "2>&1; systemctl is-enabled " +
               locked),
            "enabled\n");
  ASSERT_EQ(probe({"immutable", wants, "on"}).exitCode, 0);
  const RunResult lockedRemoval = probe({"remove", locked});
  ASSERT_EQ(probe({"immutable", wants, "off"}).exitCode, 0);
  EXPECT_EQ(lockedRemoval.output, "refused: part stays: remove tolvane-lock.target.wants/" +
                                      locked + ": operation not permitted\n");
  EXPECT_TRUE(exists(unitDir + locked));
  EXPECT_EQ(sh("systemctl is-enabled " + locked), "enabled\n");
  EXPECT_EQ(property(locked, "ActiveState"), "active\n");

  const std::string host = "tolvane-host.service";
  cleanUpAfterwards(host);
  writeFile(unitDir + host, "[Service]\nExecStart=/bin/sleep infinity\n");
  ASSERT_EQ(
      sh("systemctl daemon-reload && systemctl start " + host + " && systemctl is-active " + host),
      "active\n");
  const std::string group = property(host, "ControlGroup");
  EXPECT_EQ(probe({"remove-inside", host}).output,
            "refused: tool inside " + group.substr(0, group.size() - 1) + "\n");
  EXPECT_TRUE(exists(unitDir + host));
  EXPECT_EQ(property(host, "ActiveState"), "active\n");

  // systemd stopped: the probe gives up after a few seconds, with nothing done.
  const std::string quiet = "tolvane-quiet.service";
  cleanUpAfterwards(quiet);
  writeFile(unitDir + quiet, "[Service]\nExecStart=/bin/sleep infinity\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl start " + quiet + " && systemctl is-active " +
               quiet),
            "active\n");
  ASSERT_EQ(kill(containerLeader(), SIGSTOP), 0);
  const RunResult quietRemoval = probe({"remove", quiet});
  ASSERT_EQ(kill(containerLeader(), SIGCONT), 0);
  EXPECT_EQ(quietRemoval.output.rfind("refused: systemd not answering", 0), 0U)
      << quietRemoval.output;
  EXPECT_TRUE(exists(unitDir + quiet));
  EXPECT_EQ(property(quiet, "ActiveState"), "active\n");
}

// 8. The outcome is systemd's word after the last step: with KillMode=process the children
// outlive the stop, and the outcome names them.
TEST_F(RemovalWholeUnit, ProcessesLeftInTheControlGroupAreNamed) {
  const std::string name = "tolvane-leaves.service";
  cleanUpAfterwards(name);
  // What an earlier run may have left: the stop does not end them.
  sh("pkill -f '^sleep 300[12]$'; true");
  writeFile(unitDir + name,
            "[Service]\nKillMode=process\nExecStart=/bin/sh -c 'sleep 3001 & "
            "exec sleep 3002'\n");
  ASSERT_EQ(
      sh("systemctl daemon-reload && systemctl start " + name + " && systemctl is-active " + name),
      "active\n");
  ASSERT_TRUE(waitForOutput("pgrep -f '^sleep 3001$' | wc -l", "1\n"));
  const std::string child = sh("pgrep -f '^sleep 3001$'");
  ASSERT_FALSE(child.empty());

  const std::string output = probe({"remove", name}).output;
  EXPECT_EQ(output, "left: " + child.substr(0, child.size() - 1) + " (sleep)\n");
  EXPECT_FALSE(exists(unitDir + name));
  EXPECT_EQ(property(name, "LoadState"), "not-found\n");
  sh("kill " + child);

  // Without leftovers the deletion ends with systemd's word that nothing is left.
  ASSERT_EQ(probe({"create", name, "/bin/sleep infinity"}).output, "started\n");
  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  EXPECT_EQ(property(name, "LoadState"), "not-found\n");
  EXPECT_EQ(property(name, "ActiveState"), "inactive\n");
}

}  // namespace
}  // namespace systemtest

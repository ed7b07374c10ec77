// A creation against everything else systemd assembles a unit from and ties it to: drop-ins,
// packaged files under what /etc shows, files the list did not show, units that conflict,
// names enable passes over, users of the dynamic range, other pending edits that the reload
// applies, and a systemd that does not answer. Each refusal must leave the machine as it was;
// unit_probe runs the unit layer inside the container.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "container.h"

namespace systemtest {
namespace {

const std::string unitDir = "/etc/systemd/system/";

std::string shown(const std::string& unit, const std::string& key) {
  return runInContainer({"systemctl", "show", "--property=" + key, "--value", unit}).output;
}

/// What a refusal must leave as it was: every entry below the unit folder, its wants folders
/// among them (a file's inode and mtime to the nanosecond: a file put back is the same file; a
/// link's target; a folder's name, as a link made and removed again changes its time), and what
/// systemd holds of `unit`.
std::string machineState(const std::string& unit) {
  return shellInContainer("find " + unitDir +
                          " -mindepth 1 \\( -type d -printf '%p/\\n' \\) -o "
                          "-printf '%p %y %i %m %s %T@ %l\\n' | sort"
                          "; systemctl show --property=LoadState,ActiveState,SubState,MainPID,"
                          "FragmentPath,UnitFileState,NeedDaemonReload,User,ExecStartEx '" +
                          unit + "'")
      .output;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class CreationSeesTheWholeUnit : public ContainerTest {
 protected:
  /// Writes `text` to `path` in the container, creating its folder.
  void writeInContainer(const std::string& path, const std::string& text) {
    const std::size_t slash = path.rfind('/');
    ASSERT_EQ(shellInContainer("mkdir -p '" + path.substr(0, slash) + "' && printf '%s' '" + text +
                               "' > '" + path + "'")
                  .exitCode,
              0)
        << path;
  }
};

// Every kind of folder a drop-in can lie in; each one replaces a setting of the form's file, so
// the creation is refused naming it, and nothing stays of the attempt.
TEST_F(CreationSeesTheWholeUnit, ADropInThatChangesWhatTheFormSaidIsRefusedAndPutBack) {
  const struct {
    std::string name;
    std::string dropIn;
    std::string text;
    std::string key;
  } cases[] = {
      {"tolvane-di1.service", unitDir + "tolvane-di1.service.d/over.conf",
       "[Service]\nExecStart=\nExecStart=/bin/sleep 777\n", "ExecStart"},
      {"tolvane-di2.service", "/run/systemd/system/tolvane-di2.service.d/user.conf",
       "[Service]\nUser=nobody\n", "User"},
      {"tolvane-lay-web.service", unitDir + "tolvane-lay-.service.d/dir.conf",
       "[Service]\nWorkingDirectory=/tmp\n", "WorkingDirectory"},
      {"tolvane-di4.service", unitDir + "service.d/tolvane-restart.conf",
       "[Service]\nRestart=always\n", "Restart"},
      // A second command, which leaves the unit unloadable (bad-setting): the drop-in is
      // refused for the setting it makes before systemd's view of the unit is compared.
      {"tolvane-di5.service", unitDir + "tolvane-di5.service.d/second.conf",
       "[Service]\nExecStart=/bin/true\n", "ExecStart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropIn);
    cleanUpAfterwards(c.name);
    removeAfterwards(c.dropIn.substr(0, c.dropIn.rfind('/')));
    writeInContainer(c.dropIn, c.text);
    ASSERT_EQ(runInContainer({"systemctl", "daemon-reload"}).exitCode, 0);
    const std::string before = machineState(c.name);

    // The first line; the lines after it name what else systemd said was pending.
    const std::string output = probe({"create", c.name, "/bin/sleep 1000"}).output;
    EXPECT_EQ(output.substr(0, output.find('\n') + 1),
              "refused: drop-in " + c.dropIn + " (" + c.key + ")\n");
    EXPECT_EQ(output.find(c.name, output.find('\n')), std::string::npos) << output;

    EXPECT_EQ(machineState(c.name), before);
    EXPECT_EQ(shown(c.name, "LoadState"), "not-found\n");
    shellInContainer("rm -rf '" + c.dropIn.substr(0, c.dropIn.rfind('/')) +
                     "' && systemctl daemon-reload");
  }
}

// A re-creation refused by a drop-in puts the previous file back: the same file, and the
// service that ran goes on running.
TEST_F(CreationSeesTheWholeUnit, ARefusedRecreationPutsThePreviousFileBack) {
  const std::string name = "tolvane-redi.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(probe({"create", name, "/bin/sleep 1001"}).output, "started\n");
  const std::string pid = shown(name, "MainPID");
  const std::string text = runInContainer({"cat", unitDir + name}).output;

  // set-property leaves a drop-in that only adds a limit: it changes nothing the form said.
  removeAfterwards("/etc/systemd/system.control/" + name + ".d");
  ASSERT_EQ(runInContainer({"systemctl", "set-property", name, "MemoryMax=100M"}).exitCode, 0);
  ASSERT_NE(shown(name, "DropInPaths").find("/etc/systemd/system.control/"), std::string::npos);
  ASSERT_EQ(probe({"create", name, "/bin/sleep 1002"}).output, "restarted\n");
  const std::string restartedPid = shown(name, "MainPID");
  EXPECT_NE(restartedPid, pid);

  const std::string userDropIn = "/etc/systemd/system.control/" + name + ".d/60-user.conf";
  writeInContainer(userDropIn, "[Service]\nUser=nobody\n");
  ASSERT_EQ(runInContainer({"systemctl", "daemon-reload"}).exitCode, 0);
  const std::string before = machineState(name);
  const std::string secondText = runInContainer({"cat", unitDir + name}).output;

  EXPECT_EQ(probe({"create", name, "/bin/sleep 1003"}).output,
            "refused: drop-in " + userDropIn + " (User)\n");

  EXPECT_EQ(machineState(name), before);
  EXPECT_EQ(runInContainer({"cat", unitDir + name}).output, secondText);
  EXPECT_NE(secondText, text);
  EXPECT_EQ(shown(name, "MainPID"), restartedPid);
  EXPECT_EQ(shown(name, "ActiveState"), "active\n");
}

// systemd runs the packaged daemon again once a mask or an edited copy in /etc goes: a file
// of the form's there would take its place for good.
TEST_F(CreationSeesTheWholeUnit, APackagedUnitUnderAMaskOrAnEditedCopyIsRefused) {
  removeAfterwards("/tmp/tolvane-editor");
  // systemctl edit wants a terminal: script gives it one.
  ASSERT_EQ(shellInContainer("printf '#!/bin/sh\\necho \"# edited\" >> \"$1\"\\n' > "
                             "/tmp/tolvane-editor && chmod +x /tmp/tolvane-editor && "
                             "systemctl mask systemd-hostnamed.service && SYSTEMD_EDITOR="
                             "/tmp/tolvane-editor script -qec 'systemctl edit --full "
                             "systemd-networkd.service' /dev/null")
                .exitCode,
            0);
  removeAfterwards(unitDir + "systemd-hostnamed.service");
  removeAfterwards(unitDir + "systemd-networkd.service");
  ASSERT_EQ(runInContainer({"test", "-f", unitDir + "systemd-networkd.service"}).exitCode, 0);
  for (const std::string name : {"systemd-hostnamed.service", "systemd-networkd.service"}) {
    SCOPED_TRACE(name);
    const std::string before = machineState(name);
    const std::string output = probe({"create", name, "/bin/sleep 555"}).output;
    EXPECT_TRUE(startsWith(output, "refused: name in use by /")) << output;
    EXPECT_TRUE(output.ends_with("lib/systemd/system/" + name + "\n")) << output;
    EXPECT_EQ(machineState(name), before);
  }
}

// Another administrator writes a file after the tool read the list: the user never saw it.
TEST_F(CreationSeesTheWholeUnit, AFileTheListDidNotShowAsItIsNowIsNotOverwritten) {
  const std::string name = "tolvane-reports.service";
  cleanUpAfterwards(name);
  const std::string theirs = "[Service]\nExecStart=/bin/sleep 4242\n";
  const std::string write = "printf '" + theirs + "' > " + unitDir + name;

  EXPECT_EQ(probe({"create-after-list", name, "/bin/sleep 1000", write}).output,
            "refused: appeared since listed\n");
  EXPECT_EQ(runInContainer({"cat", unitDir + name}).output, theirs);

  EXPECT_EQ(
      probe({"create-after-list", name, "/bin/sleep 1000", "echo '# more' >> " + unitDir + name})
          .output,
      "refused: changed since listed\n");
  EXPECT_EQ(runInContainer({"cat", unitDir + name}).output, theirs + "# more\n");
  EXPECT_EQ(shown(name, "ActiveState"), "inactive\n");

  // Listed and unchanged: it is the user's to overwrite.
  EXPECT_EQ(probe({"create-after-list", name, "/bin/sleep 1000", "true"}).output, "started\n");
}

// A start stops the units that conflict with the new one, silently; a running one refuses it,
// whether the conflict is the other unit's or a drop-in gives it to the new one.
TEST_F(CreationSeesTheWholeUnit, AStartThatWouldStopARunningUnitIsRefused) {
  const std::string partner = "tolvane-partner.service";
  const std::string name = "tolvane-ntp.service";
  const std::string own = "tolvane-own.service";
  cleanUpAfterwards(partner);
  cleanUpAfterwards(name);
  cleanUpAfterwards(own);
  removeAfterwards(unitDir + own + ".d");
  writeInContainer(unitDir + partner,
                   "[Unit]\nConflicts=" + name + "\n[Service]\nExecStart=/bin/sleep 3000\n");
  writeInContainer(unitDir + own + ".d/conflicts.conf", "[Unit]\nConflicts=" + partner + "\n");
  ASSERT_EQ(shellInContainer("systemctl daemon-reload && systemctl start " + partner).exitCode, 0);
  const std::string pid = shown(partner, "MainPID");

  // Conflicts= is no setting a drop-in may make: the drop-in of the new unit is refused by
  // its name before the conflict is asked.
  const struct {
    std::string created;
    std::string refusal;
  } cases[] = {
      {.created = name, .refusal = "conflicts with running " + partner},
      {.created = own, .refusal = "drop-in " + unitDir + own + ".d/conflicts.conf (Conflicts)"},
  };
  for (const auto& [created, refusal] : cases) {
    SCOPED_TRACE(created);
    const std::string before = machineState(created);
    EXPECT_EQ(probe({"create", created, "/bin/sleep 1000"}).output, "refused: " + refusal + "\n");
    EXPECT_EQ(machineState(created), before);
    EXPECT_EQ(shown(partner, "MainPID"), pid);
  }
}

// systemctl enable returns 0 for ".x.service" and leaves it disabled: refused before anything
// is written. And whatever makes an enable enable nothing is said after it.
TEST_F(CreationSeesTheWholeUnit, ANameEnablePassesOverIsRefusedAndANotEnabledUnitSaidSo) {
  const std::string hidden = ".tolvane-hidden.service";
  cleanUpAfterwards(hidden);
  const std::string before = machineState(hidden);
  EXPECT_EQ(probe({"create", hidden, "/bin/sleep 1000"}).output, "refused: hidden name\n");
  EXPECT_EQ(machineState(hidden), before);

  const std::string name = "tolvane-unwanted.service";
  const std::string wants = unitDir + "multi-user.target.wants";
  cleanUpAfterwards(name);
  ASSERT_EQ(shellInContainer("mount --bind " + wants + " " + wants +
                             " && mount -o remount,bind,ro " + wants)
                .exitCode,
            0);
  const RunResult created = probe({"create", name, "/bin/sleep 1000"});
  shellInContainer("umount " + wants);
  EXPECT_EQ(created.output, "started\nnot enabled: disabled\n");
  EXPECT_EQ(shown(name, "ActiveState"), "active\n");
}

/// Keeps a copy of a file of the container and puts it back (or removes the file when there was
/// none) when it goes out of scope.
class RestoredAfterwards {
 public:
  explicit RestoredAfterwards(std::string path) : path_(std::move(path)) {
    shellInContainer("rm -f '" + copy() + "'; [ ! -e '" + path_ + "' ] || cp -a '" + path_ + "' '" +
                     copy() + "'");
  }
  ~RestoredAfterwards() {
    shellInContainer("if [ -e '" + copy() + "' ]; then mv '" + copy() + "' '" + path_ +
                     "'; else rm -f '" + path_ + "'; fi");
  }
  RestoredAfterwards(const RestoredAfterwards&) = delete;
  RestoredAfterwards& operator=(const RestoredAfterwards&) = delete;

 private:
  std::string copy() const { return path_ + ".tolvane-saved"; }
  std::string path_;
};

// With nss-systemd, a running DynamicUser=yes unit's user resolves; its UID is systemd's to take
// back. Where the tree has no nss-systemd, a user of that range in /etc/passwd stands in for it.
TEST_F(CreationSeesTheWholeUnit, AUserOfSystemdsDynamicRangeIsRefused) {
  const std::string name = "tolvane-dynuser.service";
  const std::string user = "tolvanedyn";
  cleanUpAfterwards(name);
  const bool nssSystemd = shellInContainer("ls /usr/lib/*/libnss_systemd.so.2").exitCode == 0;
  RestoredAfterwards nsswitch("/etc/nsswitch.conf");
  RestoredAfterwards passwd("/etc/passwd");
  if (nssSystemd) {
    const std::string dynamic = "tolvane-dynamic.service";
    cleanUpAfterwards(dynamic);
    // The container may have no nsswitch.conf: glibc then asks the files only.
    ASSERT_EQ(shellInContainer("grep -q '^passwd:.*systemd' /etc/nsswitch.conf 2>/dev/null || "
                               "printf 'passwd: files systemd\\ngroup: files systemd\\n' > "
                               "/etc/nsswitch.conf")
                  .exitCode,
              0);
    writeInContainer(unitDir + dynamic,
                     "[Service]\nDynamicUser=yes\nUser=" + user + "\nExecStart=/bin/sleep 3000\n");
    ASSERT_EQ(shellInContainer("systemctl daemon-reload && systemctl start " + dynamic).exitCode,
              0);
  } else {
    std::cout << "no nss-systemd in this tree: a user of the range in /etc/passwd stands in\n";
    ASSERT_EQ(shellInContainer("echo '" + user +
                               ":x:61190:61190::/:/usr/sbin/nologin' >> "
                               "/etc/passwd")
                  .exitCode,
              0);
  }
  ASSERT_TRUE(waitForOutput("getent passwd " + user + " >/dev/null && echo known", "known\n"));
  const std::string uid = shellInContainer("id -u " + user).output;
  const std::string before = machineState(name);

  EXPECT_EQ(probe({"create", name, "/bin/sleep 1000", user}).output, "refused: dynamic user\n")
      << "uid " << uid;

  EXPECT_EQ(machineState(name), before);
}

// The reload applies every pending edit on the machine: the outcome names the units whose
// files had changed, and in red those the reload left unloadable.
TEST_F(CreationSeesTheWholeUnit, AReloadThatAppliesOtherPendingEditsNamesThem) {
  const std::string broken = "tolvane-web7.service";
  const std::string limited = "tolvane-ok7.service";
  const std::string name = "tolvane-new7.service";
  for (const std::string& unit : {broken, limited, name}) cleanUpAfterwards(unit);
  removeAfterwards(unitDir + limited + ".d");
  writeInContainer(unitDir + broken, "[Service]\nExecStart=/bin/sleep 3000\n");
  writeInContainer(unitDir + limited, "[Service]\nExecStart=/bin/sleep 3000\n");
  ASSERT_EQ(shellInContainer("systemctl daemon-reload && systemctl start " + broken + " " + limited)
                .exitCode,
            0);
  // Half an edit: a second command, which a simple service cannot have.
  writeInContainer(unitDir + broken, "[Service]\nExecStart=/bin/sleep 3000\nExecStart=/bin/true\n");
  writeInContainer(unitDir + limited + ".d/limit.conf", "[Service]\nLimitNOFILE=4096\n");
  ASSERT_EQ(shown(broken, "NeedDaemonReload"), "yes\n");

  EXPECT_EQ(probe({"create", name, "/bin/sleep 1000"}).output,
            "started\nreload applied: " + limited + " " + broken + "\nbroken by reload: " + broken +
                "\n");
  EXPECT_EQ(shown(broken, "LoadState"), "bad-setting\n");
}

/// Continues the container's systemd when it goes out of scope, whatever the test did.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { stopped_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0; }
  ~Stopped() { resume(); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  bool stopped() const { return stopped_; }
  void resume() {
    if (stopped_) (void)kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// A systemd that does not answer: the creation gives up after a short probe, before anything
// is written.
TEST_F(CreationSeesTheWholeUnit, ASystemdThatDoesNotAnswerIsRefusedAtOnceAndNothingChanges) {
  const std::string name = "tolvane-unanswered.service";
  cleanUpAfterwards(name);
  const std::string before = machineState(name);
  RunResult created;
  std::chrono::steady_clock::duration took{};
  {
    Stopped pid1(containerLeader());
    ASSERT_TRUE(pid1.stopped());
    const auto started = std::chrono::steady_clock::now();
    created = probe({"create", name, "/bin/sleep 1000"});
    took = std::chrono::steady_clock::now() - started;
  }
  EXPECT_TRUE(startsWith(created.output, "refused: no answer")) << created.output;
  // systemctl's own limit is 25 s (90 s for a job): the probe's must be far shorter.
  EXPECT_LT(took, std::chrono::seconds(20));
  ASSERT_TRUE(waitForOutput("systemctl is-system-running --wait >/dev/null; echo ok", "ok\n"));
  EXPECT_EQ(machineState(name), before);
}

}  // namespace
}  // namespace systemtest

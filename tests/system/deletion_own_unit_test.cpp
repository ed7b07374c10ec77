// A deletion touches its own unit and nothing else, against a real systemd: a copy of a
// template's instance over the template below, a mask below the entry, the reload's side
// effects on other units, an entry gone before the tool removes it, one reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container.h"

namespace systemtest {
namespace {

const std::string unitDir = "/etc/systemd/system/";

std::string sh(const std::string& script) { return shellInContainer(script).output; }

/// "KEY=VALUE" lines of `name`, one for each of `keys` ("A,B") in their order (systemctl prints
/// several in an order of its own, which differs between releases).
std::string show(const std::string& name, const std::string& keys) {
  std::string lines;
  std::size_t start = 0;
  while (start <= keys.size()) {
    const std::size_t comma = std::min(keys.find(',', start), keys.size());
    lines +=
        sh("systemctl show --property=" + keys.substr(start, comma - start) + " '" + name + "'");
    start = comma + 1;
  }
  return lines;
}

class DeletionOwnUnit : public ContainerTest {};

// A copy here of an instance of a template below (as `cp /lib/systemd/system/getty@.service
// /etc/systemd/system/getty@tty1.service` makes) stands over that template: only the copy and
// its own drop-ins go, as systemctl revert takes them; nothing is stopped, the enablement stays,
// and the template answers again.
TEST_F(DeletionOwnUnit, AnInstancesCopyOverATemplateBelowGoesAlone) {
  const std::string templ = "/run/systemd/system/tolvane-g@.service";
  const std::string name = "tolvane-g@x.service";
  const std::string wants = unitDir + "multi-user.target.wants/" + name;
  removeAfterwards(templ);
  removeAfterwards(wants);
  removeAfterwards(unitDir + name + ".d");
  cleanUpAfterwards(name);
  ASSERT_EQ(
      shellInContainer("mkdir -p /run/systemd/system && printf '[Service]\\nExecStart=/bin/sleep "
                       "infinity\\n[Install]\\nWantedBy=multi-user.target\\n' > " +
                       templ + " && systemctl daemon-reload && systemctl enable --now " + name +
                       " && cp " + templ + " " + unitDir + name + " && mkdir -p " + unitDir + name +
                       ".d && printf '[Unit]\\nDescription=own\\n' > " + unitDir + name +
                       ".d/a.conf && systemctl daemon-reload")
          .exitCode,
      0);
  const std::string pidBefore = show(name, "MainPID");

  EXPECT_EQ(probe({"remove", name}).output, "uncovered " + templ + " enabled active\n");
  EXPECT_EQ(show(name, "FragmentPath"), "FragmentPath=" + templ + "\n");
  EXPECT_EQ(show(name, "ActiveState"), "ActiveState=active\n");
  EXPECT_EQ(show(name, "UnitFileState"), "UnitFileState=enabled\n");
  EXPECT_EQ(show(name, "MainPID"), pidBefore) << "nothing was stopped";
  EXPECT_EQ(sh("test -L " + wants + " && echo kept"), "kept\n");
  EXPECT_EQ(sh("ls -A " + unitDir + " | grep -c '^tolvane-g@x.service' || true"), "0\n");
}

// A runtime mask below a running unit's file would mask it once the file is gone, leaving it
// running without a file: refused, naming the mask; nothing changed.
TEST_F(DeletionOwnUnit, AMaskBelowIsRefusedNamingIt) {
  const std::string name = "tolvane-rm.service";
  cleanUpAfterwards(name);
  removeAfterwards("/run/systemd/system/" + name);
  ASSERT_EQ(
      shellInContainer("printf '[Service]\\nExecStart=/bin/sleep infinity\\n[Install]\\n"
                       "WantedBy=multi-user.target\\n' > " +
                       unitDir + name + " && systemctl daemon-reload && systemctl enable --now " +
                       name + " && systemctl mask --runtime " + name)
          .exitCode,
      0);

  EXPECT_EQ(probe({"remove", name}).output,
            "refused: masked below: /run/systemd/system/" + name + "\n");
  EXPECT_EQ(show(name, "ActiveState,UnitFileState"), "ActiveState=active\nUnitFileState=enabled\n");
  EXPECT_EQ(sh("test -f " + unitDir + name + " && echo there"), "there\n");
  sh("systemctl unmask --runtime " + name);
}

// The deletion's reload applies the pending edits of other running units: named, and in the
// list of those it left unloadable when it did.
TEST_F(DeletionOwnUnit, TheReloadsSideEffectsAreNamed) {
  const std::string name = "tolvane-del.service";
  const std::string half = "tolvane-half.service";
  const std::string edited = "tolvane-edited.service";
  cleanUpAfterwards(name);
  cleanUpAfterwards(half);
  cleanUpAfterwards(edited);
  ASSERT_EQ(shellInContainer("for u in " + name + " " + half + " " + edited +
                             "; do printf '[Service]\\nExecStart=/bin/sleep infinity\\n' > " +
                             unitDir + "$u; done && systemctl daemon-reload && systemctl start " +
                             name + " " + half + " " + edited +
                             " && printf '[Service]\\nExecStart=/bin/sleep 1000\\n' > " + unitDir +
                             edited + " && printf '[Service]\\nType=simple\\n' > " + unitDir + half)
                .exitCode,
            0);

  EXPECT_EQ(probe({"remove", name}).output, "removed\nreload applied: " + edited + " " + half +
                                                "\nbroken by reload: " + half + "\n");
  EXPECT_EQ(show(half, "LoadState"), "LoadState=bad-setting\n");
}

// An entry gone when the tool comes to remove it (here the unit's own stop takes it away, as
// another session might) counts as removed: systemd is reloaded and asked, and says so.
TEST_F(DeletionOwnUnit, AnEntryGoneMeanwhileCountsAsRemoved) {
  const std::string name = "tolvane-gone.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(shellInContainer(
                "printf '[Service]\\nExecStart=/bin/sleep infinity\\nExecStop=/bin/rm -f " +
                unitDir + name + "\\n[Install]\\nWantedBy=multi-user.target\\n' > " + unitDir +
                name + " && systemctl daemon-reload && systemctl enable --now " + name)
                .exitCode,
            0);

  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  EXPECT_EQ(show(name, "LoadState,ActiveState"), "LoadState=not-found\nActiveState=inactive\n");
}

// disable leaves the reload to the deletion's own, after the removal: systemd's word afterwards
// is right all the same, and no unit is left with a reload pending.
TEST_F(DeletionOwnUnit, OneReloadAndSystemdsWordIsRightAfterIt) {
  const std::string name = "tolvane-once.service";
  cleanUpAfterwards(name);
  ASSERT_EQ(shellInContainer("printf '[Service]\\nExecStart=/bin/sleep infinity\\n[Install]\\n"
                             "WantedBy=multi-user.target\\n' > " +
                             unitDir + name +
                             " && systemctl daemon-reload && systemctl enable --now " + name)
                .exitCode,
            0);

  EXPECT_EQ(probe({"remove", name}).output, "removed\n");
  EXPECT_EQ(show(name, "LoadState,UnitFileState"), "LoadState=not-found\nUnitFileState=\n");
  EXPECT_EQ(sh("test -e " + unitDir + "multi-user.target.wants/" + name + " || echo gone"),
            "gone\n");
  EXPECT_EQ(show("multi-user.target", "NeedDaemonReload"), "NeedDaemonReload=no\n");
}

// disable follows the [Install] section's Also= and would disable the partner too, which would
// then not start at the next boot: refused, naming it; nothing changed.
TEST_F(DeletionOwnUnit, ADisableThatReachesAnotherUnitIsRefusedNamingIt) {
  const std::string name = "tolvane-main.service";
  const std::string partner = "tolvane-partner.service";
  cleanUpAfterwards(name);
  cleanUpAfterwards(partner);
  ASSERT_EQ(shellInContainer("printf '[Service]\\nExecStart=/bin/sleep infinity\\n[Install]\\n"
                             "WantedBy=multi-user.target\\n' > " +
                             unitDir + partner +
                             " && printf '[Service]\\nExecStart=/bin/sleep infinity\\n[Install]\\n"
                             "WantedBy=multi-user.target\\nAlso=" +
                             partner + "\\n' > " + unitDir + name +
                             " && systemctl daemon-reload && systemctl enable --now " + name)
                .exitCode,
            0);
  ASSERT_EQ(show(partner, "UnitFileState"), "UnitFileState=enabled\n");

  EXPECT_EQ(probe({"remove", name}).output, "refused: disables " + partner + "\n");
  EXPECT_EQ(show(name, "ActiveState"), "ActiveState=active\n");
  EXPECT_EQ(show(partner, "UnitFileState"), "UnitFileState=enabled\n");
  EXPECT_EQ(sh("test -f " + unitDir + name + " && echo there"), "there\n");
}

// An Accept=yes socket spawns an instance of the template named after it for each connection,
// and systemd shows no tie between them: while it listens or is enabled, the template's
// deletion is refused, naming it.
TEST_F(DeletionOwnUnit, ATemplateAnAcceptingSocketSpawnsIsRefusedNamingIt) {
  const std::string templ = "tolvane-echo@.service";
  const std::string socket = "tolvane-echo.socket";
  cleanUpAfterwards(socket);
  removeAfterwards(unitDir + templ);
  removeAfterwards(unitDir + socket);
  ASSERT_EQ(shellInContainer(
                "printf '[Service]\\nExecStart=/bin/cat\\nStandardInput=socket\\n' > " + unitDir +
                templ + " && printf '[Socket]\\nListenStream=127.0.0.1:7787\\nAccept=yes\\n' > " +
                unitDir + socket + " && systemctl daemon-reload && systemctl start " + socket)
                .exitCode,
            0);

  EXPECT_EQ(probe({"remove", templ}).output, "refused: started by " + socket + "\n");
  EXPECT_EQ(sh("test -f " + unitDir + templ + " && echo there"), "there\n");
  EXPECT_EQ(show(socket, "ActiveState"), "ActiveState=active\n");
}

}  // namespace
}  // namespace systemtest

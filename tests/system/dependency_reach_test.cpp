// Where the deletion's tables meet a real systemd: every property of the table of dependency
// types is one systemctl show prints, a generated pair of units for each type that counts
// reaches the table's decision, what disable will remove is what it removes, and an Accept=yes
// socket is found for its template. deps_probe and unit_probe run inside the container.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "unit/dependency_types.h"
#include "unit/systemctl.h"

namespace systemtest {
namespace {

const std::string unitDir = "/etc/systemd/system/";

RunResult depsProbe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOLVANE_DEPS_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runInContainer(argv);
}

void writeFile(const std::string& path, const std::string& text) {
  ASSERT_EQ(
      runInContainer({"sh", "-c", "mkdir -p \"$(dirname \"$2\")\" && printf '%s' \"$1\" > \"$2\"",
                      "sh", text, path})
          .exitCode,
      0)
      << path;
}

std::string sh(const std::string& script) { return shellInContainer(script).output; }

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) found.insert(line);
  }
  return found;
}

/// One pair a type: X is the unit deleted, Y the other; the line in Y's file (or in X's, for the
/// types X holds itself) makes the dependency.
struct PairCase {
  std::string type;
  std::string x;         // the deleted unit
  std::string y;         // the unit on the other side
  std::string xUnit;     // [Unit] lines of X
  std::string yText;     // the whole file of Y
  std::string expected;  // deps_probe's line for Y; empty when none
};

class DependencyReach : public ContainerTest {
 protected:
  /// Writes the pair of `c` into the container, loads and starts both, and asks deps_probe for
  /// the units on the other side of X.
  void expectPair(const PairCase& c) {
    SCOPED_TRACE(c.type);
    cleanUpAfterwards(c.y);
    cleanUpAfterwards(c.x);
    removeAfterwards(unitDir + c.y);
    removeAfterwards(unitDir + c.x);
    const bool slice = c.x.ends_with(".slice");
    writeFile(unitDir + c.x,
              slice ? "[Slice]\n"
                    : "[Unit]\n" + c.xUnit +
                          "[Service]\nPrivateTmp=yes\nExecStart=/bin/sleep infinity\n");
    writeFile(unitDir + c.y, c.yText);
    // Both loaded and running, so that each names the other (systemd names only the loaded
    // units on the other side): Y first, for a socket whose service must not run before it,
    // and again after X, for a Requisite= on X.
    ASSERT_EQ(sh("systemctl daemon-reload && { systemctl start " + c.y + "; systemctl start " +
                 c.x + "; systemctl start " + c.y + "; } >/dev/null 2>&1; for u in " + c.x + " " +
                 c.y + "; do systemctl show -p LoadState --value $u; done"),
              "loaded\nloaded\n");
    const RunResult found = depsProbe({"dependents", c.x});
    EXPECT_EQ(found.exitCode, 0) << found.output;
    EXPECT_EQ(found.output, c.expected.empty() ? "" : c.expected + "\n");
  }
};

// The names of the table are systemd's: each property it asks is printed for a service, and
// the types it says systemctl show does not print are not printed.
TEST_F(DependencyReach, TheTablesPropertiesAreThoseSystemctlShowPrints) {
  std::string shown;
  std::string unshown;
  for (const unit::DependencyType& type : unit::dependencyTypes()) {
    std::string& into = type.shown.empty() ? unshown : shown;
    if (!into.empty()) into += ',';
    into += type.shown.empty() ? type.type : type.shown;
  }
  const unit::Properties printed = unit::parseProperties(
      runInContainer({"systemctl", "show", "--property=" + shown, "systemd-journald.service"})
          .output);
  for (const unit::DependencyType& type : unit::dependencyTypes()) {
    if (!type.shown.empty()) {
      EXPECT_EQ(printed.count(type.shown), 1U) << type.shown;
    }
  }
  EXPECT_EQ(
      runInContainer({"systemctl", "show", "--property=" + unshown, "systemd-journald.service"})
          .output,
      "");
}

// The types on the other side that start or need X: each pair reaches the table's decision.
TEST_F(DependencyReach, AGeneratedPairOfEachTypeThatStartsOrNeedsItReachesTheTablesDecision) {
  const PairCase cases[] = {
      {.type = "TriggeredBy",
       .x = "tolvane-dep-tb.service",
       .y = "tolvane-dep-tb-y.socket",
       .xUnit = "",
       .yText = "[Socket]\nListenStream=/run/tolvane-dep-tb.sock\nService=tolvane-dep-tb.service\n",
       .expected = "starts tolvane-dep-tb-y.socket"},
      {.type = "UpheldBy",
       .x = "tolvane-dep-ub.service",
       .y = "tolvane-dep-ub-y.service",
       .xUnit = "",
       .yText =
           "[Unit]\nUpholds=tolvane-dep-ub.service\n[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "starts tolvane-dep-ub-y.service"},
      {.type = "RequiredBy",
       .x = "tolvane-dep-rb.service",
       .y = "tolvane-dep-rb-y.service",
       .xUnit = "",
       .yText =
           "[Unit]\nRequires=tolvane-dep-rb.service\n[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "needs tolvane-dep-rb-y.service"},
      {.type = "RequisiteOf",
       .x = "tolvane-dep-ro.service",
       .y = "tolvane-dep-ro-y.service",
       .xUnit = "",
       .yText =
           "[Unit]\nRequisite=tolvane-dep-ro.service\n[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "needs tolvane-dep-ro-y.service"},
      {.type = "BoundBy",
       .x = "tolvane-dep-bb.service",
       .y = "tolvane-dep-bb-y.service",
       .xUnit = "",
       .yText =
           "[Unit]\nBindsTo=tolvane-dep-bb.service\n[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "needs tolvane-dep-bb-y.service"},
      {.type = "ConsistsOf",
       .x = "tolvane-dep-co.service",
       .y = "tolvane-dep-co-y.service",
       .xUnit = "",
       .yText = "[Unit]\nPartOf=tolvane-dep-co.service\n[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "needs tolvane-dep-co-y.service"},
      {.type = "OnFailureOf",
       .x = "tolvane-dep-of.service",
       .y = "tolvane-dep-of-y.service",
       .xUnit = "",
       .yText =
           "[Unit]\nOnFailure=tolvane-dep-of.service\n[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "needs tolvane-dep-of-y.service"},
      {.type = "OnSuccessOf",
       .x = "tolvane-dep-os.service",
       .y = "tolvane-dep-os-y.service",
       .xUnit = "",
       .yText =
           "[Unit]\nOnSuccess=tolvane-dep-os.service\n[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "needs tolvane-dep-os-y.service"},
      {.type = "PropagatesStopTo",
       .x = "tolvane-dep-ps.service",
       .y = "tolvane-dep-ps-y.service",
       .xUnit = "",
       .yText =
           "[Unit]\nStopPropagatedFrom=tolvane-dep-ps.service\n[Service]\nExecStart=/bin/sleep "
           "infinity\n",
       .expected = "needs tolvane-dep-ps-y.service"},
      {.type = "SliceOf",
       .x = "tolvane-dep.slice",
       .y = "tolvane-dep-sl-y.service",
       .xUnit = "",
       .yText = "[Service]\nSlice=tolvane-dep.slice\nExecStart=/bin/sleep infinity\n",
       .expected = "needs tolvane-dep-sl-y.service"},
  };
  for (const PairCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectPair(c));
}

// The types X holds itself are noted; the weak ones and X's own needs are let be.
TEST_F(DependencyReach, AGeneratedPairOfEachTypeItHoldsItselfOrLetsBeReachesTheTablesDecision) {
  const PairCase cases[] = {
      {.type = "OnSuccess",
       .x = "tolvane-dep-on.service",
       .y = "tolvane-dep-on-y.service",
       .xUnit = "OnSuccess=tolvane-dep-on-y.service\n",
       .yText = "[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "noted tolvane-dep-on-y.service OnSuccess"},
      {.type = "Upholds",
       .x = "tolvane-dep-up.service",
       .y = "tolvane-dep-up-y.service",
       .xUnit = "Upholds=tolvane-dep-up-y.service\n",
       .yText = "[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = "noted tolvane-dep-up-y.service Upholds"},
      {.type = "JoinsNamespaceOf",
       .x = "tolvane-dep-jn.service",
       .y = "tolvane-dep-jn-y.service",
       .xUnit = "JoinsNamespaceOf=tolvane-dep-jn-y.service\n",
       .yText = "[Service]\nPrivateTmp=yes\nExecStart=/bin/sleep infinity\n",
       .expected = "noted tolvane-dep-jn-y.service JoinsNamespaceOf"},
      // Let be.
      {.type = "WantedBy",
       .x = "tolvane-dep-wb.service",
       .y = "tolvane-dep-wb-y.service",
       .xUnit = "",
       .yText = "[Unit]\nWants=tolvane-dep-wb.service\nAfter=tolvane-dep-wb.service\n"
                "PropagatesStopTo=tolvane-dep-wb.service\n"
                "[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = ""},
      {.type = "ConflictedBy",
       .x = "tolvane-dep-cb.service",
       .y = "tolvane-dep-cb-y.service",
       .xUnit = "",
       .yText = "[Unit]\nConflicts=tolvane-dep-cb.service\n[Service]\nExecStart=/bin/sleep "
                "infinity\n",
       .expected = ""},
      {.type = "Requires",
       .x = "tolvane-dep-rq.service",
       .y = "tolvane-dep-rq-y.service",
       .xUnit = "Requires=tolvane-dep-rq-y.service\nPartOf=tolvane-dep-rq-y.service\n"
                "OnFailure=tolvane-dep-rq-y.service\n",
       .yText = "[Service]\nExecStart=/bin/sleep infinity\n",
       .expected = ""},
  };
  for (const PairCase& c : cases) ASSERT_NO_FATAL_FAILURE(expectPair(c));
}

// StopPropagatedFrom=r3-db in r3-app, both running: the deletion of r3-db is refused naming
// r3-app, and both still run.
TEST_F(DependencyReach, AUnitWhoseStopPropagatesToARunningUnitIsNotDeleted) {
  cleanUpAfterwards("r3-app.service");
  cleanUpAfterwards("r3-db.service");
  writeFile(unitDir + "r3-db.service", "[Service]\nExecStart=/bin/sleep infinity\n");
  writeFile(unitDir + "r3-app.service",
            "[Unit]\nStopPropagatedFrom=r3-db.service\n[Service]\nExecStart=/bin/sleep infinity\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl start r3-db r3-app && systemctl is-active "
               "r3-app"),
            "active\n");
  EXPECT_EQ(runInContainer({TOLVANE_UNIT_PROBE, "remove", "r3-db.service"}).output,
            "refused: needed by r3-app.service\n");
  EXPECT_EQ(sh("systemctl is-active r3-db r3-app"), "active\nactive\n");
  EXPECT_EQ(sh("test -f " + unitDir + "r3-db.service && echo there"), "there\n");
}

// What disable removes, said before: r3-main with Also=r3-partner, the partner with links of
// every kind, and links made by hand; then systemctl disable, whose "Removed" lines must be the
// same links.
TEST_F(DependencyReach, WhatDisableWillRemoveIsKnownBeforeAndNamesThePartnersLinks) {
  for (const std::string name : {"r3-main.service", "r3-partner.service"}) cleanUpAfterwards(name);
  for (const std::string path :
       {"r3-t.target", "r3-t.target.requires", "r3-palias.service", "r3-hand.target.wants",
        "r3-deep", "r3-main.service.d", "r3-handalias.service", "r3-chain.service"}) {
    removeAfterwards(unitDir + path);
  }
  writeFile(unitDir + "r3-main.service",
            "[Service]\nExecStart=/bin/sleep infinity\n[Install]\nWantedBy=multi-user.target\n"
            "Also=r3-partner.service\n");
  writeFile(unitDir + "r3-partner.service",
            "[Service]\nExecStart=/bin/sleep infinity\n[Install]\nWantedBy=multi-user.target\n"
            "RequiredBy=r3-t.target\n");
  // The partner's Alias= comes from a drop-in: disable reads them too.
  writeFile(unitDir + "r3-partner.service.d/alias.conf", "[Install]\nAlias=r3-palias.service\n");
  removeAfterwards(unitDir + "r3-partner.service.d");
  writeFile(unitDir + "r3-t.target", "[Unit]\nDescription=tolvane r3\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl enable r3-main.service >/dev/null 2>&1 && "
               "systemctl start r3-main r3-partner && mkdir -p " +
               unitDir + "r3-hand.target.wants " + unitDir + "r3-deep/er " + unitDir +
               "r3-main.service.d && ln -s " + unitDir + "r3-main.service " + unitDir +
               "r3-hand.target.wants/ && ln -s /nowhere/r3-main.service " + unitDir +
               "r3-deep/er/r3-dangling.service && ln -s " + unitDir + "r3-main.service " + unitDir +
               "r3-main.service.d/link.conf && ln -s " + unitDir + "r3-main.service " + unitDir +
               "r3-handalias.service && ln -s " + unitDir + "r3-handalias.service " + unitDir +
               "r3-chain.service && systemctl is-enabled r3-partner"),
            "enabled\n");

  const RunResult reach = depsProbe({"disable-reach", "r3-main.service"});
  ASSERT_EQ(reach.exitCode, 0) << reach.output;
  const std::set<std::string> said = lines(reach.output);
  EXPECT_EQ(said, (std::set<std::string>{
                      unitDir + "multi-user.target.wants/r3-main.service r3-main.service",
                      unitDir + "multi-user.target.wants/r3-partner.service r3-partner.service",
                      unitDir + "r3-t.target.requires/r3-partner.service r3-partner.service",
                      unitDir + "r3-palias.service r3-partner.service",
                      unitDir + "r3-hand.target.wants/r3-main.service r3-main.service",
                      unitDir + "r3-deep/er/r3-dangling.service r3-main.service",
                      unitDir + "r3-handalias.service r3-main.service",
                      unitDir + "r3-chain.service r3-main.service",
                  }));

  // systemctl disable itself, as the oracle: "Removed "PATH"." (252) or 'PATH' (257, 262).
  std::set<std::string> removed;
  for (const std::string& line : lines(sh("systemctl disable r3-main.service 2>&1"))) {
    if (!line.starts_with("Removed ")) continue;
    removed.insert(line.substr(9, line.size() - 11));
  }
  std::set<std::string> saidPaths;
  for (const std::string& line : said) saidPaths.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(removed, saidPaths);
  // The partner still runs, disabled: what a deletion must name before it disables.
  EXPECT_EQ(sh("systemctl is-active r3-partner; systemctl is-enabled r3-partner"),
            "active\ndisabled\n");
  EXPECT_EQ(sh("test -L " + unitDir + "r3-main.service.d/link.conf && echo kept"), "kept\n");
}

// systemd as the oracle for the reading of [Install]: for each layout, systemctl enable makes
// the links, the reach is said, and systemctl disable must remove exactly those.
TEST_F(DependencyReach, TheReachOfDisableIsWhatSystemdRemovesForEachLayout) {
  const struct {
    std::string what;
    std::string name;                 // what is enabled and disabled
    std::vector<std::string> files;   // "PATH\nTEXT" below the unit folder
    std::vector<std::string> others;  // the units whose links are not the unit's own
  } cases[] = {
      {.what = "a drop-in empties WantedBy= and adds its own; a line goes on after a backslash",
       .name = "r3-l1.service",
       .files = {"r3-l1.service\n[Service]\nExecStart=/bin/sleep infinity\n[Install]\n"
                 "WantedBy=multi-user.target\nRequiredBy=r3-lt.target \\\n  r3-lu.target\n",
                 "r3-l1.service.d/a.conf\n[Install]\nWantedBy=\nWantedBy=r3-lt.target\n",
                 "r3-lt.target\n[Unit]\n", "r3-lu.target\n[Unit]\n"},
       .others = {}},
      {.what = "Also= from unit to unit, the last one's through a drop-in",
       .name = "r3-l2.service",
       .files = {"r3-l2.service\n[Service]\nExecStart=/bin/sleep infinity\n[Install]\n"
                 "WantedBy=multi-user.target\nAlso=r3-l2b.service\n",
                 "r3-l2b.service\n[Service]\nExecStart=/bin/sleep infinity\n[Install]\n"
                 "UpheldBy=multi-user.target\nRequiredBy=multi-user.target\nAlso=r3-l2c.service\n",
                 "r3-l2c.service\n[Service]\nExecStart=/bin/sleep infinity\n",
                 "r3-l2c.service.d/i.conf\n[Install]\nWantedBy=multi-user.target\n"
                 "Alias=r3-l2alias.service\n"},
       .others = {"r3-l2b.service", "r3-l2c.service"}},
      {.what = "a template's instance with Also= by specifiers",
       .name = "r3-l3@blue.service",
       .files = {"r3-l3@.service\n[Service]\nExecStart=/bin/sleep infinity\n[Install]\n"
                 "WantedBy=multi-user.target\nAlso=%p-side@%i.service\n",
                 "r3-l3-side@.service\n[Service]\nExecStart=/bin/sleep infinity\n[Install]\n"
                 "WantedBy=multi-user.target\n"},
       .others = {"r3-l3-side@blue.service"}},
  };
  // 252 makes no link for UpheldBy= in [Install] (257 and 262 do): each layout has others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string script = "systemctl daemon-reload && systemctl enable '" + c.name + "' >/dev/null";
    for (const std::string& file : c.files) {
      const std::string path = unitDir + file.substr(0, file.find('\n'));
      writeFile(path, file.substr(file.find('\n') + 1));
      removeAfterwards(path);
      if (path.ends_with(".conf")) removeAfterwards(path.substr(0, path.rfind('/')));
    }
    for (const std::string folder :
         {"multi-user.target.wants", "multi-user.target.upholds", "multi-user.target.requires",
          "r3-lt.target.wants", "r3-lt.target.requires", "r3-lu.target.requires"}) {
      script += "; rm -f " + unitDir + folder + "/r3-l*";
    }
    cleanUpAfterwards(c.name);
    ASSERT_EQ(runInContainer({"sh", "-c", script.substr(0, script.find(';'))}).exitCode, 0);
    const RunResult reach = depsProbe({"disable-reach", c.name});
    ASSERT_EQ(reach.exitCode, 0) << reach.output;
    std::set<std::string> said;
    std::set<std::string> others;
    for (const std::string& line : lines(reach.output)) {
      said.insert(line.substr(0, line.find(' ')));
      if (line.substr(line.find(' ') + 1) != c.name) others.insert(line.substr(line.find(' ') + 1));
    }
    EXPECT_FALSE(said.empty());
    EXPECT_EQ(others, std::set<std::string>(c.others.begin(), c.others.end()));
    std::set<std::string> removed;
    for (const std::string& line : lines(sh("systemctl disable '" + c.name + "' 2>&1"))) {
      if (line.starts_with("Removed ")) removed.insert(line.substr(9, line.size() - 11));
    }
    EXPECT_EQ(removed, said);
    sh(script.substr(script.find(';') + 1));
  }
}

// r3-echo.socket, Accept=yes, spawns r3-echo@.service, which systemd ties to nothing: found by
// the name while it listens or is enabled, not once it is stopped and disabled.
TEST_F(DependencyReach, AnAcceptingSocketIsFoundForTheTemplateItSpawns) {
  cleanUpAfterwards("r3-echo.socket");
  removeAfterwards(unitDir + "r3-echo@.service");
  writeFile(unitDir + "r3-echo.socket",
            "[Socket]\nListenStream=/run/tolvane-r3-echo.sock\nAccept=yes\n[Install]\n"
            "WantedBy=sockets.target\n");
  writeFile(unitDir + "r3-echo@.service", "[Service]\nExecStart=/bin/cat\nStandardInput=socket\n");
  ASSERT_EQ(sh("systemctl daemon-reload && systemctl enable --now r3-echo.socket >/dev/null 2>&1 "
               "&& systemctl show -p SubState --value r3-echo.socket && systemctl show -p Triggers "
               "--value r3-echo.socket"),
            "listening\n\n");
  EXPECT_EQ(depsProbe({"spawning-sockets", "r3-echo@.service"}).output, "r3-echo.socket\n");
  ASSERT_EQ(sh("systemctl stop r3-echo.socket && systemctl is-enabled r3-echo.socket"),
            "enabled\n");
  EXPECT_EQ(depsProbe({"spawning-sockets", "r3-echo@.service"}).output, "r3-echo.socket\n");
  ASSERT_EQ(sh("systemctl disable r3-echo.socket >/dev/null 2>&1; systemctl is-enabled "
               "r3-echo.socket"),
            "disabled\n");
  EXPECT_EQ(depsProbe({"spawning-sockets", "r3-echo@.service"}).output, "");
}

}  // namespace
}  // namespace systemtest

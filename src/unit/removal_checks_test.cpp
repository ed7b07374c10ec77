/*
 * Checks the removal decisions against hand-written property sets and small folder trees, without
 * running systemctl. Tests that need units, links or control groups on disk build them in a
 * TempDir and pass its path in place of systemd's folders, so the units installed on the host do
 * not decide the result. Where systemd's real folders are named, the expectation concerns the list
 * of places and not what lies in them. Lists are mostly compared whole, which checks their order
 * and also that nothing extra got in.
 */
#include "unit/removal_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using unit::fixtures::TempDir;

// As systemctl show gives them on 252, 257 and 262 (the units of a test container).
TEST(RemovalChecks, WhoStartsOrNeedsAUnitIsReadFromItsDependencyProperties) {
  // Both lists are compared for each unit, so a name in the wrong one fails too. d.service gives
  // UpheldBy before TriggeredBy yet expects d.timer first: the result does not follow the order of
  // the fixture. req.service stands under three properties and is expected once.
  const struct {
    Properties unit;
    std::vector<std::string> starters;
    std::vector<std::string> needers;
  } cases[] = {
      {.unit = {{"Id", "a.service"}, {"TriggeredBy", "a.path a.socket"}},
       .starters = {"a.path", "a.socket"},
       .needers = {}},
      {.unit = {{"Id", "d.service"}, {"UpheldBy", "up.service"}, {"TriggeredBy", "d.timer"}},
       .starters = {"d.timer", "up.service"},
       .needers = {}},
      {.unit = {{"Id", "e.service"},
                {"RequiredBy", "req.service"},
                {"RequisiteOf", "req.service"},
                {"BoundBy", "req.service b.service"},
                {"ConsistsOf", "p.service"},
                {"OnFailureOf", "f.service"},
                {"OnSuccessOf", "s.service"},
                {"WantedBy", "multi-user.target w.service"}},
       .starters = {},
       .needers = {"req.service", "b.service", "p.service", "f.service", "s.service"}},
      // A unit that names itself for its failure is no other unit.
      {.unit = {{"Id", "self.service"}, {"OnFailureOf", "self.service"}},
       .starters = {},
       .needers = {}},
      {.unit = {{"Id", "lone.service"}, {"WantedBy", "multi-user.target"}},
       .starters = {},
       .needers = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(property(c.unit, "Id"));
    EXPECT_EQ(unitsThatStartIt(c.unit), c.starters);
    EXPECT_EQ(unitsThatNeedIt(c.unit), c.needers);
  }
  // A hold that comes from the unit's own [Install] section (a link that disable removes) is
  // none; the same unit's hold from its own file stays.
  const Properties enabled = {{"Id", "web.service"},
                              {"RequiredBy", "multi-user.target app.service"},
                              {"UpheldBy", "keeper.target"},
                              {"BoundBy", "multi-user.target"}};
  // The folder name tells which hold a link makes: multi-user.target.requires/web.service accounts
  // for multi-user.target in RequiredBy, and keeper.target.upholds/web.service for keeper.target
  // in UpheldBy.
  const std::vector<std::string> links = {
      "/etc/systemd/system/multi-user.target.requires/web.service",
      "/etc/systemd/system/keeper.target.upholds/web.service"};
  // The link explains the one UpheldBy entry, so no starter is left.
  EXPECT_EQ(unitsThatStartIt(enabled, links), std::vector<std::string>{});
  // app.service has no link and stays. multi-user.target loses its RequiredBy hold to the link but
  // is still named by BoundBy, which no link here explains, so it comes back after app.service.
  EXPECT_EQ(unitsThatNeedIt(enabled, links),
            (std::vector<std::string>{"app.service", "multi-user.target"}));
}

TEST(RemovalChecks, PropertyWordsAreTheUnitNamesAsSystemdNamesThem) {
  // The first name is quoted with its backslash doubled. The expected word has neither the quotes
  // nor the doubling, so it can be compared with plain unit names.
  const Properties unit = {{"RequiredBy", R"("a\\x2db.service" b.service)"}};
  EXPECT_EQ(propertyWords(unit, "RequiredBy"),
            (std::vector<std::string>{R"(a\x2db.service)", "b.service"}));
  // A property that is not in the set gives an empty list, not an error.
  EXPECT_TRUE(propertyWords(unit, "TriggeredBy").empty());
}

TEST(RemovalChecks, AUnitCountsWhenItRunsOrStartsAtBoot) {
  // The first four rows count through the run state, whatever the file state says; the next two
  // are stopped and count through the file state. The last six have neither: failed is not
  // running, and indirect, linked or an empty state is not enabled.
  const struct {
    std::string active;
    std::string fileState;
    bool counts;
  } cases[] = {
      {"active", "static", true},       {"activating", "disabled", true},
      {"deactivating", "static", true}, {"reloading", "", true},
      {"inactive", "enabled", true},    {"inactive", "enabled-runtime", true},
      {"inactive", "disabled", false},  {"failed", "static", false},
      {"inactive", "static", false},    {"inactive", "indirect", false},
      {"inactive", "linked", false},    {"inactive", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active + " " + c.fileState);
    EXPECT_EQ(isActiveOrEnabled({{"ActiveState", c.active}, {"UnitFileState", c.fileState}}),
              c.counts);
  }
}

TEST(RemovalChecks, AnEntryIsAnAliasOnlyWhenSystemdLoadsItUnderAnotherId) {
  // A link to a file of another name whose unit systemd loads under the link's own name (a
  // deploy layout: myapp.service -> /opt/myapp/current/deploy/myapp-systemd.service) is none.
  EXPECT_FALSE(isAlias("myapp.service", {{"Id", "myapp.service"}, {"LoadState", "loaded"}}));
  // The name asked for is al.service and the Id is real.service; that difference alone makes the
  // alias.
  EXPECT_TRUE(isAlias("al.service", {{"Id", "real.service"}, {"LoadState", "loaded"}}));
  EXPECT_TRUE(isAlias("dbus-org.freedesktop.network1.service",
                      {{"Id", "systemd-networkd.service"}, {"LoadState", "loaded"}}));
  EXPECT_FALSE(isAlias("gone.service", {{"Id", "gone.service"}, {"LoadState", "not-found"}}));
  // A masked unit keeps the asked name as its Id, so a mask is handled as an entry of its own and
  // not as an alias.
  EXPECT_FALSE(isAlias("m.service", {{"Id", "m.service"}, {"LoadState", "masked"}}));
  // With no properties the Id is empty, which must not be read as a different Id.
  EXPECT_FALSE(isAlias("x.service", {}));
}

TEST(RemovalChecks, AStopByHandIsRefusedAsSystemdSaysIt) {
  EXPECT_TRUE(refusesStop({{"RefuseManualStop", "yes"}, {"CanStop", "no"}}));
  // CanStop=no is enough by itself, even where RefuseManualStop is no.
  EXPECT_TRUE(refusesStop({{"RefuseManualStop", "no"}, {"CanStop", "no"}}));
  EXPECT_FALSE(refusesStop({{"RefuseManualStop", "no"}, {"CanStop", "yes"}}));
  // Missing properties refuse nothing, since the check looks for the explicit words.
  EXPECT_FALSE(refusesStop({}));
}

TEST(RemovalChecks, OnlyInstancesLoadedFromTheTemplatesFileBelongToIt) {
  TempDir dir;
  const std::string templ = dir.path() + "/fft@.service";
  std::ofstream(templ) << "[Service]\n";
  std::filesystem::create_directories(dir.path() + "/etc");
  std::filesystem::create_symlink(templ, dir.path() + "/etc/fft@.service");
  // fft@1 matches by equal text and fft@2 through the link under etc, which resolves to the same
  // file. fft@own names a file that was not created, so it cannot be resolved and does not match;
  // the empty path of fft@gone is skipped before any comparison.
  const std::vector<Properties> instances = {
      {{"Id", "fft@1.service"}, {"FragmentPath", templ}},
      {{"Id", "fft@own.service"}, {"FragmentPath", dir.path() + "/fft@own.service"}},
      // Through a link to the same file.
      {{"Id", "fft@2.service"}, {"FragmentPath", dir.path() + "/etc/fft@.service"}},
      {{"Id", "fft@gone.service"}, {"FragmentPath", ""}},
  };
  EXPECT_EQ(instancesOfTemplateFile(instances, templ),
            (std::vector<std::string>{"fft@1.service", "fft@2.service"}));
}

TEST(RemovalChecks, OnlyTheUnitsOwnDropInFoldersAreTaken) {
  TempDir etc;
  TempDir control;
  TempDir run;
  // Near misses lie beside the two real matches: a prefix folder, a type-wide folder, a .wants
  // folder, and webx, which is one letter longer. The control folder stays empty, so a place
  // without a match must add nothing.
  for (const std::string& folder :
       {etc.path() + "/web.service.d", etc.path() + "/web-.service.d", etc.path() + "/service.d",
        etc.path() + "/web.service.wants", run.path() + "/web.service.d",
        run.path() + "/webx.service.d"}) {
    std::filesystem::create_directories(folder);
  }
  EXPECT_EQ(
      ownDropInFolders("web.service", {etc.path(), control.path(), run.path()}),
      (std::vector<std::string>{etc.path() + "/web.service.d", run.path() + "/web.service.d"}));
  EXPECT_TRUE(ownDropInFolders("none.service", {etc.path(), run.path()}).empty());

  // The folder passed in is kept as spelled, trailing slash included, and comes first.
  const std::vector<std::string> places = dropInPlaces("/etc/systemd/system/");
  EXPECT_EQ(places,
            (std::vector<std::string>{"/etc/systemd/system/", "/etc/systemd/system.control",
                                      "/run/systemd/system", "/run/systemd/system.control"}));
}

TEST(RemovalChecks, TheUnitBelowIsTheFirstFileOfTheNameInSystemdsOrder) {
  TempDir run;
  TempDir lib;
  std::ofstream(lib.path() + "/net.service") << "[Service]\n";
  std::ofstream(lib.path() + "/both.service") << "[Service]\n";
  std::ofstream(run.path() + "/both.service") << "[Service]\n";
  // net.service is found in the second place because the first has none. both.service is in the
  // two of them, and the place listed first wins. mine.service is in neither and gives an empty
  // string.
  EXPECT_EQ(lowerUnitFile("net.service", {run.path(), lib.path()}), lib.path() + "/net.service");
  EXPECT_EQ(lowerUnitFile("both.service", {run.path(), lib.path()}), run.path() + "/both.service");
  EXPECT_EQ(lowerUnitFile("mine.service", {run.path(), lib.path()}), "");
}

TEST(RemovalChecks, EnablementLinksAreFoundInEveryWantsRequiresAndUpholdsFolder) {
  TempDir dir;
  // Two folders must not show up in the result: other.target.wants gets no link, and web.service.d
  // gets one but is a drop-in folder.
  for (const std::string folder : {"multi-user.target.wants", "b.target.requires", "c.upholds",
                                   "web.service.d", "other.target.wants"}) {
    std::filesystem::create_directories(dir.path() + "/" + folder);
  }
  for (const std::string folder :
       {"multi-user.target.wants", "b.target.requires", "c.upholds", "web.service.d"}) {
    // The links are looked up as entries, so the target does not have to exist.
    std::filesystem::create_symlink("/x/web.service", dir.path() + "/" + folder + "/web.service");
  }
  // Expected in the sorted order of the folder names, b, c, m, and not in the order in which they
  // were created.
  EXPECT_EQ(enablementLinks("web.service", dir.path()),
            (std::vector<std::string>{dir.path() + "/b.target.requires/web.service",
                                      dir.path() + "/c.upholds/web.service",
                                      dir.path() + "/multi-user.target.wants/web.service"}));
}

TEST(RemovalChecks, TheToolsControlGroupIsTheOneSystemdNames) {
  EXPECT_EQ(ownControlGroup("0::/system.slice/web.service\n"), "/system.slice/web.service");
  // A container whose systemd uses the unified hierarchy on a host that has a named one.
  EXPECT_EQ(ownControlGroup("9:name=systemd:/../..\n8:pids:/\n0::/system.slice/a.service\n"),
            "/system.slice/a.service");
  // With no "0::" line, the path of the name=systemd hierarchy is the answer, and the pids line
  // after it does not replace it.
  EXPECT_EQ(ownControlGroup("9:name=systemd:/system.slice/a.service\n8:pids:/\n"),
            "/system.slice/a.service");
  // A hierarchy that carries just a controller gives no answer.
  EXPECT_EQ(ownControlGroup("1:cpu:/x\n"), "");
  EXPECT_EQ(ownControlGroup(""), "");

  EXPECT_TRUE(isWithinControlGroup("/system.slice/web.service", "/system.slice/web.service"));
  EXPECT_TRUE(isWithinControlGroup("/system.slice/web.service/sub", "/system.slice/web.service"));
  // A plain prefix comparison would accept web.service2; the character after the prefix has to be
  // a slash.
  EXPECT_FALSE(isWithinControlGroup("/system.slice/web.service2", "/system.slice/web.service"));
  EXPECT_FALSE(isWithinControlGroup("/user.slice", "/system.slice/web.service"));
  // An empty outer group contains nothing, although every string starts with an empty one.
  EXPECT_FALSE(isWithinControlGroup("/system.slice/web.service", ""));
}

TEST(RemovalChecks, TheProcessesOfAControlGroupAreReadFromItAndBelow) {
  TempDir root;
  std::filesystem::create_directories(root.path() + "/unified/system.slice/k.service/sub");
  // The test lists its own pid because that process is sure to be running, so its comm can be read
  // and the command is not empty.
  std::ofstream(root.path() + "/unified/system.slice/k.service/cgroup.procs") << getpid() << "\n";
  // The group below is visited but has no pid, so the count stays at one.
  std::ofstream(root.path() + "/unified/system.slice/k.service/sub/cgroup.procs") << "";
  const std::vector<LeftProcess> left =
      processesInControlGroup("/system.slice/k.service", root.path());
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].pid, getpid());
  EXPECT_FALSE(left[0].command.empty());
  // A group without a cgroup.procs file in any layout gives an empty list, as does an empty group
  // name.
  EXPECT_TRUE(processesInControlGroup("/system.slice/none.service", root.path()).empty());
  EXPECT_TRUE(processesInControlGroup("", root.path()).empty());
}

TEST(RemovalChecks, ANameResolvedThroughALinkThatIsGoneIsFound) {
  TempDir etc;
  TempDir lib;
  // These two links are the ones still on disk. No gone.service is created in either folder, so
  // that name plays the removed link.
  std::filesystem::create_symlink("real.service", etc.path() + "/alias.service");
  std::filesystem::create_symlink("getty@.service", lib.path() + "/autovt@.service");
  std::ofstream(etc.path() + "/real.service") << "[Service]\n";
  std::ofstream(lib.path() + "/getty@.service") << "[Service]\n";
  // Stands in for unitSearchPlaces, so the search stays inside the two temporary folders.
  const std::vector<std::string> places = {etc.path(), lib.path()};
  // The same properties serve the first two checks; what differs is whether the asked name has an
  // entry in the places.
  const Properties real = {{"Id", "real.service"},
                           {"LoadState", "loaded"},
                           {"FragmentPath", etc.path() + "/real.service"}};
  // The link is there: a real alias.
  EXPECT_FALSE(resolvesThroughVanishedLink("alias.service", real, places));
  // The link is gone, systemd still resolves the name (no reload yet).
  EXPECT_TRUE(resolvesThroughVanishedLink("gone.service", real, places));
  // An instance resolves through its template's link.
  EXPECT_FALSE(resolvesThroughVanishedLink("autovt@tty1.service",
                                           {{"Id", "getty@tty1.service"},
                                            {"LoadState", "loaded"},
                                            {"FragmentPath", lib.path() + "/getty@.service"}},
                                           places));
  // The unit it leads to is not on disk either: nothing to tell.
  EXPECT_FALSE(resolvesThroughVanishedLink(
      "gone.service", {{"Id", "x.service"}, {"FragmentPath", lib.path() + "/x.service"}}, places));
  // No alias at all.
  EXPECT_FALSE(resolvesThroughVanishedLink(
      "gone.service", {{"Id", "gone.service"}, {"LoadState", "not-found"}}, places));
  // The unit folder leads the search list, spelled as it was passed.
  EXPECT_EQ(unitSearchPlaces("/etc/systemd/system/").front(), "/etc/systemd/system/");
}

}  // namespace
}  // namespace unit

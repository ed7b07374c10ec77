#include "unit/search_path.h"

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

TEST(SearchPath, AnEntryIsAnAliasOnlyWhenSystemdLoadsItUnderAnotherId) {
  // A link to a file of another name whose unit systemd loads under the link's own name (a
  // deploy layout: myapp.service -> /opt/myapp/current/deploy/myapp-systemd.service) is none.
  EXPECT_FALSE(isAlias("myapp.service", {{"Id", "myapp.service"}, {"LoadState", "loaded"}}));
  EXPECT_TRUE(isAlias("al.service", {{"Id", "real.service"}, {"LoadState", "loaded"}}));
  EXPECT_TRUE(isAlias("dbus-org.freedesktop.network1.service",
                      {{"Id", "systemd-networkd.service"}, {"LoadState", "loaded"}}));
  EXPECT_FALSE(isAlias("gone.service", {{"Id", "gone.service"}, {"LoadState", "not-found"}}));
  EXPECT_FALSE(isAlias("m.service", {{"Id", "m.service"}, {"LoadState", "masked"}}));
  EXPECT_FALSE(isAlias("x.service", {}));
}

TEST(SearchPath, TheUnitBelowIsTheFirstFileOfTheNameInSystemdsOrder) {
  TempDir run;
  TempDir lib;
  std::ofstream(lib.path() + "/net.service") << "[Service]\n";
  std::ofstream(lib.path() + "/both.service") << "[Service]\n";
  std::ofstream(run.path() + "/both.service") << "[Service]\n";
  EXPECT_EQ(lowerUnitFile("net.service", {run.path(), lib.path()}), lib.path() + "/net.service");
  EXPECT_EQ(lowerUnitFile("both.service", {run.path(), lib.path()}), run.path() + "/both.service");
  EXPECT_EQ(lowerUnitFile("mine.service", {run.path(), lib.path()}), "");
}

TEST(SearchPath, ANameResolvedThroughALinkThatIsGoneIsFound) {
  TempDir etc;
  TempDir lib;
  std::filesystem::create_symlink("real.service", etc.path() + "/alias.service");
  std::filesystem::create_symlink("getty@.service", lib.path() + "/autovt@.service");
  std::ofstream(etc.path() + "/real.service") << "[Service]\n";
  std::ofstream(lib.path() + "/getty@.service") << "[Service]\n";
  const std::vector<std::string> places = {etc.path(), lib.path()};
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
  EXPECT_EQ(unitSearchPlaces("/etc/systemd/system/").front(), "/etc/systemd/system/");
}
}  // namespace
}  // namespace unit

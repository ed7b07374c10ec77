// The Debian package as an administrator gets it: installed with dpkg into a throwaway container
// (a tmpfs overlay over this machine's tree), then the package's autopkgtest run there. Nothing
// of it reaches this machine's /usr or dpkg database.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "container.h"

namespace systemtest {
namespace {

namespace fs = std::filesystem;

/// The folder of the package: $TOLVANE_PACKAGE_DIR (the package built for another release, which
/// has to be bound into the container too), else the one scripts/package fills.
std::string packageDir() {
  if (const char* dir = std::getenv("TOLVANE_PACKAGE_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return TOLVANE_PACKAGE_DIR;
}

/// The newest tolvane_*.deb in packageDir(); nothing when there is none.
std::optional<fs::path> builtPackage() {
  std::optional<fs::path> newest;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(packageDir(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tolvane_") || !name.ends_with(".deb")) continue;
    if (!newest || entry.last_write_time() > fs::last_write_time(*newest)) newest = entry.path();
  }
  return newest;
}

/// This machine's record of the package and its binary, to show that the install left them be.
std::string hostPackageState() {
  std::string state = "dpkg: ";
  FILE* query = popen("dpkg-query -W -f='${Status} ${Version}' tolvane 2>/dev/null", "r");
  if (query != nullptr) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, query) != nullptr) state += buffer;
    pclose(query);
  }
  state += access("/usr/sbin/tolvane", F_OK) == 0 ? "; binary present" : "; no binary";
  return state;
}

class InstalledPackage : public ContainerTest {
 protected:
  void SetUp() override {
    package_ = builtPackage();
    if (!package_) {
      GTEST_SKIP() << "no package built in " << packageDir()
                   << ": scripts/package builds it (scripts/test runs it first)";
    }
    ContainerTest::SetUp();
  }

  std::optional<fs::path> package_;
};

TEST_F(InstalledPackage, InstallsWithDpkgAndPassesItsAutopkgtest) {
  const std::string hostBefore = hostPackageState();

  const RunResult install = runInContainer({"dpkg", "-i", package_->string()});
  ASSERT_EQ(install.exitCode, 0) << install.output;
  // The rest is the package's autopkgtest (debian/tests/installed-tool): the files in place, and
  // the installed tool in a tmux pane listing a unit, showing the first entry's status and
  // quitting with status 0. The sources are bound read-only at the same path inside.
  const RunResult autopkgtest = runInContainer({"sh", TOLVANE_AUTOPKGTEST_SCRIPT});
  EXPECT_EQ(autopkgtest.exitCode, 0) << autopkgtest.output;
  EXPECT_NE(autopkgtest.output.find("PASS"), std::string::npos) << autopkgtest.output;

  EXPECT_EQ(hostPackageState(), hostBefore) << "the install reached this machine";
}

TEST_F(InstalledPackage, RefusesWithoutRootAndFormatsBothManualPages) {
  const RunResult install = runInContainer({"dpkg", "-i", package_->string()});
  ASSERT_EQ(install.exitCode, 0) << install.output;
  // The package's light autopkgtest (debian/tests/without-root), as Debian's CI may run it: as
  // a user who is not root, and as root, when it starts the tool as nobody.
  const std::vector<std::vector<std::string>> asUsers = {
      {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}, {}};
  for (const std::vector<std::string>& asUser : asUsers) {
    std::vector<std::string> argv = asUser;
    argv.insert(argv.end(), {"sh", TOLVANE_AUTOPKGTEST_WITHOUT_ROOT});
    const RunResult autopkgtest = runInContainer(argv);
    const std::string who = asUser.empty() ? "as root" : "as nobody";
    EXPECT_EQ(autopkgtest.exitCode, 0) << who << ":\n" << autopkgtest.output;
    EXPECT_NE(autopkgtest.output.find("PASS"), std::string::npos) << who << ":\n"
                                                                  << autopkgtest.output;
  }
}

}  // namespace
}  // namespace systemtest

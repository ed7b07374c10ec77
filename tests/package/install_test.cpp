// The Debian package as an administrator gets it: installed with dpkg into a throwaway container
// (a tmpfs overlay over this machine's tree), the installed /usr/sbin/tolvane run there under a
// pseudo-terminal. Nothing of it reaches this machine's /usr or dpkg database.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container.h"
#include "harness.h"
#include "main_screen.h"

namespace systemtest {
namespace {

namespace fs = std::filesystem;

const std::string unitDir = "/etc/systemd/system/";

/// The newest tolvane_*.deb in the folder scripts/package fills; nothing when there is none.
std::optional<fs::path> builtPackage() {
  std::optional<fs::path> newest;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(TOLVANE_PACKAGE_DIR, error)) {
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
      GTEST_SKIP() << "no package built in " << TOLVANE_PACKAGE_DIR
                   << ": scripts/package builds it (scripts/test runs it first)";
    }
    ContainerTest::SetUp();
  }

  std::optional<fs::path> package_;
};

TEST_F(InstalledPackage, InstallsWithDpkgAndTheInstalledToolShowsTheUnitList) {
  const std::string hostBefore = hostPackageState();

  const RunResult install = runInContainer({"dpkg", "-i", package_->string()});
  ASSERT_EQ(install.exitCode, 0) << install.output;
  EXPECT_EQ(runInContainer({"dpkg-query", "-W", "-f=${Status}", "tolvane"}).output,
            "install ok installed");
  for (const char* file : {"/usr/sbin/tolvane", "/usr/share/man/man8/tolvane.8.gz",
                           "/usr/share/man/zh_CN/man8/tolvane.8.gz",
                           "/usr/share/doc/tolvane/copyright"}) {
    EXPECT_EQ(runInContainer({"test", "-f", file}).exitCode, 0) << file << " not installed";
  }

  const std::string name = "tolvane-packaged.service";
  ASSERT_EQ(shellInContainer("printf '[Unit]\\nDescription=seen by the installed tool\\n"
                             "[Service]\\nExecStart=/bin/sleep infinity\\n' > " +
                             unitDir + name + " && systemctl daemon-reload")
                .exitCode,
            0);

  e2e::SpawnOptions o;
  o.argv = {"/usr/bin/nsenter",   "-t", std::to_string(containerLeader()),
            "-a",                 "env", "-i",
            "TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
            "/usr/sbin/tolvane"};
  o.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  o.rows = 30;
  o.cols = 120;
  o.workingDirectory = "/";
  auto t = std::make_unique<e2e::TerminalSession>(o);
  ASSERT_TRUE(t->waitForText(e2e::listTitle));
  ASSERT_TRUE(t->waitForText(e2e::quitLabel));
  ASSERT_TRUE(t->waitFor(
      [&] {
        const std::vector<std::string> entries = e2e::listEntries(*t);
        return std::find(entries.begin(), entries.end(), name) != entries.end();
      },
      name + " listed"));
  // The first entry's status, as the container's systemd reports it.
  ASSERT_TRUE(e2e::waitForDetails(*t, "Loaded:"));
  EXPECT_NE(e2e::detailsText(*t).find(e2e::statusHeading), std::string::npos) << t->dump();

  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();

  EXPECT_EQ(hostPackageState(), hostBefore) << "the install reached this machine";
}

}  // namespace
}  // namespace systemtest

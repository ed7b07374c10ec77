#include "unit/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "unit/command.h"
#include "unit/error.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using testing::folderNames;
using testing::readFile;
using testing::RecordingRunner;
using testing::StandInTools;
using testing::TempDir;
using testing::writeFile;
using Lines = std::vector<std::string>;

ServiceConfig webConfig() {
  return ServiceConfig{"web.service", "Web server", "www-data", "/usr/bin/web --port 80",
                       "/srv/web"};
}

const Lines createCalls = {"systemctl <daemon-reload>", "systemctl <enable> <web.service>",
                           "systemctl <start> <web.service>"};

/// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

/// Runs `body` in a child process that has a mount namespace of its own, so that it can
/// mount read-only or tiny file systems over a test folder without the rest of the machine
/// seeing them. Returns the text that `body` returns, or "SKIP reason" when the namespace
/// cannot be had here.
std::string inPrivateMountNamespace(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("SKIP pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    if (unshare(CLONE_NEWNS) != 0) {
      result = std::string("SKIP unshare: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      result = std::string("SKIP private mounts: ") + std::strerror(errno);
    } else {
      result = body();
    }
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

TEST(RenderUnitFile, FillsTheThirteenLinesByteForByte) {
  struct Case {
    ServiceConfig conf;
    std::string text;
  };
  const Case cases[] = {
      {webConfig(),
       "[Unit]\nDescription=Web server\nAfter=network.target\n\n[Service]\nType=simple\n"
       "User=www-data\nExecStart=/usr/bin/web --port 80\nRestart=on-failure\n"
       "WorkingDirectory=/srv/web\n\n[Install]\nWantedBy=multi-user.target\n"},
      {{"x.service", "a=b # c", "", "/bin/sh -c 'echo \"$HOME\" {{.User}}'", " /tmp "},
       "[Unit]\nDescription=a=b # c\nAfter=network.target\n\n[Service]\nType=simple\n"
       "User=\nExecStart=/bin/sh -c 'echo \"$HOME\" {{.User}}'\nRestart=on-failure\n"
       "WorkingDirectory= /tmp \n\n[Install]\nWantedBy=multi-user.target\n"},
      {{"", "", "", "", ""},
       "[Unit]\nDescription=\nAfter=network.target\n\n[Service]\nType=simple\nUser=\n"
       "ExecStart=\nRestart=on-failure\nWorkingDirectory=\n\n[Install]\n"
       "WantedBy=multi-user.target\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderUnitFile(c.conf), c.text) << "Description=" << c.conf.Description;
  }
}

TEST(CreateSystemdService, WritesTheFileThenReloadsEnablesAndStarts) {
  RecordingRunner runner;
  TempDir dir;
  const ScopedUmask mask(022);

  const MaybeError error = createSystemdService(webConfig(), dir.path() + "/", runner);

  EXPECT_FALSE(error) << error->text;
  EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig()));
  EXPECT_EQ(runner.calls(), createCalls);
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
}

TEST(CreateSystemdService, NewFileGets0644LessTheUmask) {
  RecordingRunner runner;
  for (const auto& [mask, mode] : {std::pair{0022, 0644}, {0027, 0640}, {0077, 0600}, {0, 0644}}) {
    TempDir dir;
    {
      const ScopedUmask scoped(mask);
      ASSERT_FALSE(createSystemdService(webConfig(), dir.path(), runner));
    }
    struct stat info {};
    ASSERT_EQ(lstat((dir / "web.service").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(mode)) << "umask " << std::oct << mask;
  }
}

TEST(CreateSystemdService, ResultIsThatOfStartWhateverReloadAndEnableDid) {
  struct Case {
    int reload, enable, start;
    std::string error;
  };
  const Case cases[] = {
      {1, 2, 0, ""},
      {0, 0, 3, "exit status 3"},
      {1, 1, 5, "exit status 5"},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    runner.failWith("daemon-reload", c.reload);
    runner.failWith("enable", c.enable);
    runner.failWith("start", c.start);
    TempDir dir;
    const MaybeError error = createSystemdService(webConfig(), dir.path(), runner);
    EXPECT_EQ(error ? error->text : "", c.error)
        << "reload " << c.reload << " enable " << c.enable << " start " << c.start;
    // Nothing is rolled back: the file stays written.
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig()));
    EXPECT_EQ(runner.calls(), createCalls);
  }
}

TEST(CreateSystemdService, OverwritesAnExistingFileKeepingItsModeAndOwner) {
  RecordingRunner runner;
  TempDir dir;
  const std::string path = dir / "web.service";
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0600, 0640, 0755}) {
    writeFile(path, "[Unit]\nDescription=old and much longer than the new text will be ...........",
              mode);
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
    }

    ASSERT_FALSE(createSystemdService(webConfig(), dir.path(), runner));

    EXPECT_EQ(readFile(path), renderUnitFile(webConfig()));
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 2345u);
    }
  }
}

// A masked unit links to /dev/null and a unit may be linked in from a vendor folder; writing
// through the link would change the vendor's file (or go nowhere).
TEST(CreateSystemdService, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  RecordingRunner runner;
  TempDir vendor;
  writeFile(vendor / "web.service", "vendor text\n", 0444);
  for (const std::string& target :
       {vendor / "web.service", std::string("/dev/null"), vendor / "missing.service"}) {
    TempDir dir;
    std::filesystem::create_symlink(target, dir / "web.service");
    const ScopedUmask mask(022);

    ASSERT_FALSE(createSystemdService(webConfig(), dir.path(), runner)) << target;

    struct stat info {};
    ASSERT_EQ(lstat((dir / "web.service").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << target;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << target;
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig())) << target;
  }
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor text\n");
  EXPECT_FALSE(std::filesystem::exists(vendor / "missing.service"));
}

TEST(CreateSystemdService, FailedWriteRunsNothingAndLeavesNoTemporaryFile) {
  TempDir dir;
  writeFile(dir / "plain", "");
  std::filesystem::create_directory(dir / "empty-dir");
  std::filesystem::create_directory(dir / "empty-dir/web.service");
  std::filesystem::create_directory(dir / "full-dir");
  std::filesystem::create_directory(dir / "full-dir/web.service");
  writeFile(dir / "full-dir/web.service/inside", "");
  struct Case {
    std::string directory;
    std::string error;
  };
  const Case cases[] = {
      {dir / "plain", "open " + (dir / "plain/web.service") + ": not a directory"},
      {dir / "missing", "open " + (dir / "missing/web.service") + ": no such file or directory"},
      {dir / "empty-dir", "open " + (dir / "empty-dir/web.service") + ": is a directory"},
      {dir / "full-dir", "open " + (dir / "full-dir/web.service") + ": is a directory"},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    const MaybeError error = createSystemdService(webConfig(), c.directory, runner);
    ASSERT_TRUE(error) << c.directory;
    EXPECT_EQ(error->text, c.error);
    EXPECT_TRUE(runner.calls().empty()) << c.directory;
  }
  EXPECT_EQ(folderNames(dir / "empty-dir"), Lines{"web.service"});
  EXPECT_EQ(folderNames(dir / "full-dir"), Lines{"web.service"});
  EXPECT_EQ(folderNames(dir / "full-dir/web.service"), Lines{"inside"});
}

TEST(CreateSystemdService, ReadOnlyFileSystemGivesOpenErrorAndKeepsTheOldFile) {
  // The real runner, with a stand-in systemctl: the body runs in a child process.
  StandInTools tools;
  tools.writeSystemctl();
  ProcessRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "old\n");
  const std::string result = inPrivateMountNamespace([&] {
    if (mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      return std::string("SKIP read-only bind mount: ") + std::strerror(errno);
    }
    const MaybeError error = createSystemdService(webConfig(), dir.path(), runner);
    return error ? error->text : std::string("no error");
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "open " + (dir / "web.service") + ": read-only file system");
  EXPECT_EQ(readFile(dir / "web.service"), "old\n");
  EXPECT_TRUE(tools.calls().empty());
}

TEST(CreateSystemdService, FullFileSystemGivesWriteErrorAndRemovesTheTemporaryFile) {
  // The real runner, with a stand-in systemctl: the body runs in a child process.
  StandInTools tools;
  tools.writeSystemctl();
  ProcessRunner runner;
  TempDir dir;
  const std::string result = inPrivateMountNamespace([&] {
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
      return std::string("SKIP tmpfs: ") + std::strerror(errno);
    }
    writeFile(dir / "web.service", "old\n");
    // Fill every block that is left.
    const int filler = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "x", 1) > 0) {
    }
    close(filler);
    const MaybeError error = createSystemdService(webConfig(), dir.path(), runner);
    return (error ? error->text : std::string("no error")) + "|" + readFile(dir / "web.service") +
           "|" + joined(folderNames(dir.path()));
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "write " + (dir / "web.service") +
                        ": no space left on device|old\n|filler,web.service");
  EXPECT_TRUE(tools.calls().empty());
}

TEST(RemoveSystemdService, StopsDisablesRemovesAndReloads) {
  struct Case {
    const char* description;
    std::function<void(const TempDir&)> setup;
    std::vector<std::pair<std::string, int>> failing;
    std::string error;  // with DIR for the folder
    Lines calls;
    bool notStopped = false;  // the file is gone but the unit may still run
  };
  const Lines allCalls = {"systemctl <stop> <web.service>", "systemctl <disable> <web.service>",
                          "systemctl <daemon-reload>"};
  const Lines noReload = {allCalls[0], allCalls[1]};
  auto file = [](const TempDir& dir) { writeFile(dir / "web.service", "unit\n"); };
  const Case cases[] = {
      {"running unit", file, {}, "", allCalls},
      {"stop and disable fail", file, {{"stop", 5}, {"disable", 1}}, "", allCalls},
      {"daemon-reload fails", file, {{"daemon-reload", 3}}, "exit status 3", allCalls},
      // A stop that systemd refused (RefuseManualStop=, a failing ExecStop=) leaves the unit
      // running: the file still goes, but the outcome says so.
      {"stop refused", file, {{"stop", 1}}, "exit status 1", allCalls, true},
      {"stop refused and daemon-reload fails",
       file,
       {{"stop", 1}, {"daemon-reload", 3}},
       "exit status 1; daemon-reload: exit status 3",
       allCalls,
       true},
      {"stop refused and the file already gone",
       [](const TempDir&) {},
       {{"stop", 1}},
       "remove DIR/web.service: no such file or directory",
       noReload},
      {"file already gone",
       [](const TempDir&) {},
       {},
       "remove DIR/web.service: no such file or directory",
       noReload},
      {"empty directory",
       [](const TempDir& dir) { std::filesystem::create_directory(dir / "web.service"); },
       {},
       "",
       allCalls},
      {"directory with content",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir / "web.service");
         writeFile(dir / "web.service/x", "");
       },
       {},
       "remove DIR/web.service: directory not empty",
       noReload},
      // An alias or a mask names another unit: stop and disable would act on that one.
      {"alias",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("ssh.service", dir / "web.service");
       },
       {},
       "",
       {allCalls[2]}},
      {"mask",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("/dev/null", dir / "web.service");
       },
       {},
       "",
       {allCalls[2]}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    for (const auto& [subcommand, status] : c.failing) runner.failWith(subcommand, status);
    TempDir dir;
    c.setup(dir);

    const MaybeError error = removeSystemdService("web.service", dir.path(), runner);

    std::string expected = c.error;
    if (const auto at = expected.find("DIR"); at != std::string::npos) {
      expected.replace(at, 3, dir.path());
    }
    EXPECT_EQ(error ? error->text : "", expected) << c.description;
    EXPECT_EQ(runner.calls(), c.calls) << c.description;
    EXPECT_EQ(error && error->unitNotStopped, c.notStopped) << c.description;
    if (expected.find("remove") == std::string::npos) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "web.service")))
          << c.description;
    }
  }
}

TEST(CheckServiceConfig, RefusesWhatTheUnitFileCouldNotCarryAsTyped) {
  const struct {
    ServiceConfig conf;
    std::optional<ConfigRefusal> refusal;
  } cases[] = {
      {webConfig(), std::nullopt},
      {{"web.service", "Web server", "www-data", "/opt/my\\x20app/run", "/opt/my app"},
       std::nullopt},
      {{"web.service", "100% up", "www-data", "/opt/a%%b/run x%i", "/opt/a%%b"}, std::nullopt},
      // The name is no line of the file: "x\\" becomes "x\\.service", which systemd runs.
      {{"web\\", "Web", "www-data", "/usr/bin/web", "/usr/bin"}, std::nullopt},
      // A trailing backslash joins the next line of the file to this one.
      {{"web.service", "Web\\", "www-data", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::EndsInBackslash}},
      {{"web.service", "Web", "www-data", "/bin/sleep 1000 \\", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::EndsInBackslash}},
      {{"web.service", "Web", "root\\", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::EndsInBackslash}},
      {{"web.service", "a\\b", "ro\\ot", "/usr/bin/web a\\ b", "/usr/bin"}, std::nullopt},
      // The program as systemd reads it.
      {{"web.service", "Web", "root", "\"/opt/web/run", "/opt/web"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnbalancedQuote}},
      {{"web.service", "Web", "root", "/opt/a\\nb/run", "/opt/a\nb"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      {{"web.service", "Web", "root", "/opt/my\\ app/run", "/opt/my\\ app"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      // systemd drops a description with a "%" that begins no specifier it knows.
      {{"web.service", "a %K", "root", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::UnknownSpecifier}},
      {{"web.service", " 50% off ", " root ", "/usr/bin/web", "/usr/bin"}, std::nullopt},
      {{"web.service", "Web\uFDD0", "root", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::UnsafeText}},
      // Users systemd refuses ("bad-setting").
      {{"web.service", "Web", "65535", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "a:b", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "x/y", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "%Z", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      // Commands systemd rejects or reads otherwise.
      {{"web.service", "Web", "root", "/bin/sleep \"100", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnbalancedQuote}},
      {{"web.service", "Web", "root", "/bin/sleep 1 ; /bin/rm x", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SeveralCommands}},
      {{"web.service", "Web", "root", "@/bin/sleep", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::NoProgram}},
      {{"web.service", "Web", "root", "--/opt/x/run", "/opt/x"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "@@/bin/sleep a 1", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "+!/bin/true", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "|/opt/x", "/"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "/opt/x/", "/opt/x"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::DirectoryProgram}},
      {{"web.service", "Web", "root", "bin/sleep 1", "/root/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::InvalidProgramPath}},
      {{"web.service", "Web", "root", "%h/bin/x", "/root/%h/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SpecifierInProgram}},
      {{"a\\x2db.service", "Web", "root", "/opt/%n/run", "/opt/%n"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SpecifierInProgram}},
      {{"web.service", "Web", "root", "/bin/sleep 1000 %Z", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownSpecifier}},
      {{"web.service", "Web", "root", "/opt/\\uFDD0/run", "/opt/\uFDD0"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      {{"web.service", "Web", "root", "/bin/echo \\uFDD0", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeArgument}},
      // A directory from the tool's own working directory (a program without a slash).
      {{"web.service", "Web", "root", "run", "/tmp/a\nb"},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "/tmp/a\\"},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "/tmp/a "},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "."},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkServiceConfig(c.conf), c.refusal)
        << c.conf.Name << " | " << c.conf.Description << " | " << c.conf.User << " | "
        << c.conf.Command << " | " << c.conf.WorkingDirectory;
  }
}

TEST(CreateSystemdService, ARefusedConfigWritesNothingAndRunsNothing) {
  RecordingRunner runner;
  TempDir dir;
  ServiceConfig conf = webConfig();
  conf.Command = "/bin/sleep 1000 \\";

  const MaybeError error = createSystemdService(conf, dir.path(), runner);

  ASSERT_TRUE(error);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(folderNames(dir.path()).empty());
}

TEST(SystemctlCalls, AUnitNameThatLooksLikeAnOptionComesAfterADoubleDash) {
  EXPECT_EQ(systemctlUnitArgs("stop", "web.service"), (Lines{"stop", "web.service"}));
  EXPECT_EQ(systemctlUnitArgs("status", "web.service", {"-n", "0"}),
            (Lines{"status", "web.service", "-n", "0"}));
  EXPECT_EQ(systemctlUnitArgs("status", "-Hhost.service", {"-n", "0", "--no-pager"}),
            (Lines{"status", "-n", "0", "--no-pager", "--", "-Hhost.service"}));

  RecordingRunner runner;
  TempDir dir;
  ServiceConfig conf = webConfig();
  conf.Name = "-Hhost.service";
  EXPECT_EQ(createSystemdService(conf, dir.path(), runner), std::nullopt);
  EXPECT_EQ(removeSystemdService(conf.Name, dir.path(), runner), std::nullopt);
  EXPECT_EQ(
      runner.calls(),
      (Lines{"systemctl <daemon-reload>", "systemctl <enable> <--> <-Hhost.service>",
             "systemctl <start> <--> <-Hhost.service>", "systemctl <stop> <--> <-Hhost.service>",
             "systemctl <disable> <--> <-Hhost.service>", "systemctl <daemon-reload>"}));
}

TEST(RemoveSystemdService, RemovesALinkNotItsTarget) {
  RecordingRunner runner;
  TempDir vendor;
  TempDir dir;
  writeFile(vendor / "web.service", "vendor\n");
  std::filesystem::create_symlink(vendor / "web.service", dir / "web.service");
  std::filesystem::create_symlink(vendor / "gone.service", dir / "broken.service");

  EXPECT_FALSE(removeSystemdService("web.service", dir.path(), runner));
  EXPECT_FALSE(removeSystemdService("broken.service", dir.path(), runner));

  EXPECT_TRUE(folderNames(dir.path()).empty());
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor\n");
}

TEST(RemoveSystemdService, ALinkedUnitThatDisableRemovedCountsAsRemoved) {
  RecordingRunner runner;
  TempDir vendor;
  TempDir dir;
  writeFile(vendor / "web.service", "vendor\n");
  std::filesystem::create_symlink(vendor / "web.service", dir / "web.service");
  // As systemd's disable does for a unit linked in from elsewhere: its link goes too.
  runner.onCall([&dir](const std::vector<std::string>& args) {
    if (args.front() == "disable") std::filesystem::remove(dir / "web.service");
  });

  EXPECT_EQ(removeSystemdService("web.service", dir.path(), runner), std::nullopt);
  EXPECT_EQ(runner.calls(),
            (Lines{"systemctl <stop> <web.service>", "systemctl <disable> <web.service>",
                   "systemctl <daemon-reload>"}));
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor\n");
}

TEST(RemoveSystemdService, ANameSystemctlWouldReadAsAPatternIsOnlyRemoved) {
  for (const std::string name : {"web*.service", "app?.service", "w[12].service", "a b.service"}) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / name, "unit\n");
    writeFile(dir / "web1.service", "other\n");

    EXPECT_EQ(removeSystemdService(name, dir.path(), runner), std::nullopt) << name;
    EXPECT_EQ(runner.calls(), (Lines{"systemctl <daemon-reload>"})) << name;
    EXPECT_EQ(folderNames(dir.path()), (Lines{"web1.service"})) << name;
  }
}

TEST(RemoveSystemdService, AnInterruptedCallEndsTheSequence) {
  StandInTools tools;
  tools.writeTool("systemctl", "exec sleep 60");
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  struct InterruptAtOnce : CallWatcher {
    void starting(const std::vector<std::string>& argv) override { started.push_back(argv); }
    bool interruptRequested() override { return true; }
    std::vector<std::vector<std::string>> started;
  } watcher;
  ProcessRunner runner(&watcher);

  const MaybeError error = removeSystemdService("web.service", dir.path(), runner);

  ASSERT_TRUE(error);
  EXPECT_TRUE(error->interrupted);
  EXPECT_EQ(watcher.started, (std::vector<Lines>{{"systemctl", "stop", "web.service"}}));
  EXPECT_EQ(tools.calls(), (Lines{"systemctl <stop> <web.service>"}));
  EXPECT_EQ(folderNames(dir.path()), (Lines{"web.service"}));
}

TEST(RemoveSystemdService, FolderThatIsAFileGivesNotADirectory) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "plain", "");
  const MaybeError error = removeSystemdService("web.service", dir / "plain", runner);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "remove " + (dir / "plain/web.service") + ": not a directory");
}

}  // namespace
}  // namespace unit

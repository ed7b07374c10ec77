#include "unit/removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::folderNames;
using fixtures::readFile;
using fixtures::RecordingRunner;
using fixtures::StandInTools;
using fixtures::TempDir;
using fixtures::withReadOnlyFolder;
using fixtures::writeFile;
using Lines = std::vector<std::string>;
using RemoveKind = RemoveOutcome::Kind;
using RemoveReason = RemoveRefusal::Reason;

/// What the outcome says: the refusal's detail, else the error's text.
std::string said(const RemoveOutcome& outcome) {
  if (outcome.refusal) return outcome.refusal->detail;
  return outcome.error ? outcome.error->text : std::string();
}

TEST(RemoveSystemdService, StopsDisablesRemovesAndReloads) {
  struct Case {
    const char* description;
    std::function<void(const TempDir&)> setup;
    std::vector<std::pair<std::string, int>> failing;
    RemoveKind kind;
    std::string error;  // with DIR for the folder
    Lines calls;
  };
  const Lines allCalls = {"systemctl <stop> <web.service>", "systemctl <disable> <web.service>",
                          "systemctl <daemon-reload>", "systemctl <reset-failed> <web.service>"};
  auto file = [](const TempDir& dir) { writeFile(dir / "web.service", "unit\n"); };
  const Case cases[] = {
      {"running unit", file, {}, RemoveKind::Removed, "", allCalls},
      {"stop and disable fail",
       file,
       {{"stop", 5}, {"disable", 1}},
       RemoveKind::Removed,
       "",
       allCalls},
      {"reset-failed fails (the unit had not failed)",
       file,
       {{"reset-failed", 1}},
       RemoveKind::Removed,
       "",
       allCalls},
      {"daemon-reload fails",
       file,
       {{"daemon-reload", 3}},
       RemoveKind::ReloadFailed,
       "exit status 3",
       allCalls},
      // A stop that systemd refused (RefuseManualStop=) leaves the unit running: the file
      // still goes, but the outcome says so.
      {"stop refused", file, {{"stop", 1}}, RemoveKind::NotStopped, "exit status 1", allCalls},
      {"stop refused and daemon-reload fails",
       file,
       {{"stop", 1}, {"daemon-reload", 3}},
       RemoveKind::NotStopped,
       "exit status 1; daemon-reload: exit status 3",
       allCalls},
      // What cannot be removed is found before anything is stopped.
      {"file already gone",
       [](const TempDir&) {},
       {},
       RemoveKind::Refused,
       "remove DIR/web.service: no such file or directory",
       {}},
      {"empty directory",
       [](const TempDir& dir) { std::filesystem::create_directory(dir / "web.service"); },
       {},
       RemoveKind::Removed,
       "",
       allCalls},
      {"directory with content",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir / "web.service");
         writeFile(dir / "web.service/x", "");
       },
       {},
       RemoveKind::Refused,
       "remove DIR/web.service: directory not empty",
       {}},
      // An alias or a mask names another unit: stop, disable and reset-failed would act on
      // that one.
      {"alias",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("ssh.service", dir / "web.service");
       },
       {},
       RemoveKind::Removed,
       "",
       {allCalls[2]}},
      {"mask",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("/dev/null", dir / "web.service");
       },
       {},
       RemoveKind::Removed,
       "",
       {allCalls[2]}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    for (const auto& [subcommand, status] : c.failing) runner.failWith(subcommand, status);
    TempDir dir;
    c.setup(dir);

    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

    std::string expected = c.error;
    if (const auto at = expected.find("DIR"); at != std::string::npos) {
      expected.replace(at, 3, dir.path());
    }
    EXPECT_EQ(outcome.kind, c.kind) << c.description;
    EXPECT_EQ(said(outcome), expected) << c.description;
    if (c.kind == RemoveKind::Refused) {
      EXPECT_EQ(outcome.refusal->reason, RemoveReason::NotRemovable) << c.description;
    }
    EXPECT_EQ(runner.calls(), c.calls) << c.description;
    if (c.kind != RemoveKind::Refused) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "web.service")))
          << c.description;
    }
  }
}

TEST(RemoveSystemdService, WhatCannotBeRemovedLeavesTheServiceUntouched) {
  // The real runner, with a stand-in systemctl: the body runs in a child process with a
  // read-only bind mount over the folder.
  StandInTools tools;
  tools.writeSystemctl();
  ProcessRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  const std::string result = withReadOnlyFolder(dir.path(), [&] {
    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);
    return std::to_string(outcome.kind == RemoveKind::Refused) + " " + said(outcome);
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "1 remove " + (dir / "web.service") + ": read-only file system");
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(readFile(dir / "web.service"), "unit\n");
}

TEST(RemoveSystemdService, AnImmutableOrAppendOnlyEntryOrFolderLeavesTheServiceUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "setting file attributes needs root";
  auto setFlags = [](const std::string& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  };
  struct Case {
    const char* description;
    bool onFolder;
    int flags;
  };
  const Case cases[] = {
      {"immutable file", false, FS_IMMUTABLE_FL},
      {"append-only file", false, FS_APPEND_FL},
      {"immutable folder", true, FS_IMMUTABLE_FL},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / "web.service", "unit\n");
    const std::string target = c.onFolder ? dir.path() : dir / "web.service";
    if (!setFlags(target, c.flags)) {
      GTEST_SKIP() << "this file system keeps no attributes: " << std::strerror(errno);
    }
    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);
    setFlags(target, 0);
    EXPECT_EQ(outcome.kind, RemoveKind::Refused) << c.description;
    EXPECT_EQ(said(outcome), "remove " + (dir / "web.service") + ": operation not permitted")
        << c.description;
    EXPECT_TRUE(runner.calls().empty()) << c.description;
  }
}

TEST(RemoveSystemdService, WithoutSystemctlNothingIsDone) {
  RecordingRunner runner;
  runner.setSystemctlMissing();
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  EXPECT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal,
            (RemoveRefusal{RemoveReason::NoSystemctl,
                           "exec: \"systemctl\": executable file not found in $PATH"}));
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
}

TEST(RemoveSystemdService, AnEntryThatStaysAfterStopAndDisableSaysWhatWasDone) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  // Between the check and the removal the entry became a folder with content.
  runner.onCall([&dir](const std::vector<std::string>& args) {
    if (args.front() != "disable") return;
    std::filesystem::remove(dir / "web.service");
    std::filesystem::create_directory(dir / "web.service");
    writeFile(dir / "web.service/x", "");
  });

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  EXPECT_EQ(outcome.kind, RemoveKind::RemoveFailed);
  EXPECT_TRUE(outcome.stoppedAndDisabled);
  EXPECT_EQ(outcome.error->text, "remove " + (dir / "web.service") + ": directory not empty");
  EXPECT_EQ(runner.calls(),
            (Lines{"systemctl <stop> <web.service>", "systemctl <disable> <web.service>"}));
}

TEST(RemoveSystemdService, ATemplateStopsItsRunningInstancesNotItself) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "web@.service", "unit\n");
  runner.setListUnits(
      "app.service loaded active running App\n"
      "web@a.service loaded active running Web a\n"
      "● web@b.service loaded failed failed Web b\n"
      "web@c.service loaded inactive dead Web c\n"
      "web@.service.d loaded active running not one\n"
      "webx@a.service loaded active running Another template\n");

  const RemoveOutcome outcome = removeSystemdService("web@.service", dir.path(), runner);

  EXPECT_EQ(outcome.kind, RemoveKind::Removed);
  EXPECT_EQ(outcome.stoppedInstances, Lines{"web@a.service"});
  EXPECT_EQ(runner.calls(),
            (Lines{"systemctl <stop> <web@a.service>", "systemctl <disable> <web@.service>",
                   "systemctl <daemon-reload>", "systemctl <reset-failed> <web@a.service>",
                   "systemctl <reset-failed> <web@b.service>",
                   "systemctl <reset-failed> <web@c.service>"}));
  EXPECT_TRUE(folderNames(dir.path()).empty());

  // None running: nothing to stop, and nothing to warn of.
  RecordingRunner idle;
  writeFile(dir / "web@.service", "unit\n");
  const RemoveOutcome quiet = removeSystemdService("web@.service", dir.path(), idle);
  EXPECT_EQ(quiet.kind, RemoveKind::Removed);
  EXPECT_TRUE(quiet.stoppedInstances.empty());
  EXPECT_EQ(idle.calls(),
            (Lines{"systemctl <disable> <web@.service>", "systemctl <daemon-reload>"}));
}

TEST(RemoveSystemdService, RemovesALinkNotItsTarget) {
  RecordingRunner runner;
  TempDir vendor;
  TempDir dir;
  writeFile(vendor / "web.service", "vendor\n");
  std::filesystem::create_symlink(vendor / "web.service", dir / "web.service");
  std::filesystem::create_symlink(vendor / "gone.service", dir / "broken.service");

  EXPECT_EQ(removeSystemdService("web.service", dir.path(), runner).kind, RemoveKind::Removed);
  EXPECT_EQ(removeSystemdService("broken.service", dir.path(), runner).kind, RemoveKind::Removed);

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

  EXPECT_EQ(removeSystemdService("web.service", dir.path(), runner).kind, RemoveKind::Removed);
  EXPECT_EQ(runner.calls(),
            (Lines{"systemctl <stop> <web.service>", "systemctl <disable> <web.service>",
                   "systemctl <daemon-reload>", "systemctl <reset-failed> <web.service>"}));
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor\n");
}

TEST(RemoveSystemdService, ANameSystemctlWouldReadAsAPatternIsOnlyRemoved) {
  for (const std::string name : {"web*.service", "app?.service", "w[12].service", "a b.service"}) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / name, "unit\n");
    writeFile(dir / "web1.service", "other\n");

    EXPECT_EQ(removeSystemdService(name, dir.path(), runner).kind, RemoveKind::Removed) << name;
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
    // From the moment the first call runs.
    bool interruptRequested() override { return !started.empty(); }
    void settling(std::string_view) override {}
    std::vector<std::vector<std::string>> started;
  } watcher;
  ProcessRunner runner(&watcher);

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  EXPECT_TRUE(outcome.interrupted());
  EXPECT_EQ(watcher.started, (std::vector<Lines>{{"systemctl", "stop", "web.service"}}));
  EXPECT_EQ(tools.calls(), (Lines{"systemctl <stop> <web.service>"}));
  EXPECT_EQ(folderNames(dir.path()), (Lines{"web.service"}));
}

// A Ctrl-C a moment into a call shorter than any look at the interrupt: the stand-in makes the
// request itself and ends at once. The call it came in is the last one.
TEST(RemoveSystemdService, AnInterruptDuringAShortCallRunsNothingAfterIt) {
  const Lines allCalls = {"systemctl <stop> <web.service>", "systemctl <disable> <web.service>",
                          "systemctl <daemon-reload>", "systemctl <reset-failed> <web.service>"};
  for (std::size_t last = 0; last < allCalls.size(); ++last) {
    StandInTools tools;
    const std::string request = tools.scratch("interrupt");
    const std::string verb = allCalls[last].substr(11, allCalls[last].find('>') - 11);
    tools.writeTool("systemctl", "[ \"$1\" = " + verb + " ] && : > '" + request + "'; exit 0");
    TempDir dir;
    writeFile(dir / "web.service", "unit\n");
    struct InterruptWhenAsked : CallWatcher {
      explicit InterruptWhenAsked(std::string file) : requestFile(std::move(file)) {}
      void starting(const std::vector<std::string>&) override {}
      bool interruptRequested() override { return std::filesystem::exists(requestFile); }
      void settling(std::string_view) override {}
      std::string requestFile;
    } watcher(request);
    ProcessRunner runner(&watcher);

    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

    EXPECT_TRUE(outcome.interrupted()) << verb;
    EXPECT_EQ(tools.calls(), Lines(allCalls.begin(), allCalls.begin() + last + 1)) << verb;
  }
  // Asked for before the first call (during the checks): none starts.
  StandInTools tools;
  tools.writeTool("systemctl", "exit 0");
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  struct InterruptAtOnce : CallWatcher {
    void starting(const std::vector<std::string>&) override {}
    bool interruptRequested() override { return true; }
    void settling(std::string_view) override {}
  } watcher;
  ProcessRunner runner(&watcher);
  EXPECT_TRUE(removeSystemdService("web.service", dir.path(), runner).interrupted());
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
}

TEST(RemoveSystemdService, FolderThatIsAFileGivesNotADirectory) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "plain", "");
  const RemoveOutcome outcome = removeSystemdService("web.service", dir / "plain", runner);
  EXPECT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal,
            (RemoveRefusal{RemoveReason::NotRemovable,
                           "remove " + (dir / "plain/web.service") + ": not a directory"}));
}

}  // namespace
}  // namespace unit

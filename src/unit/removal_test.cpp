// Deleting a service: the steps it takes, what it removes and leaves, and what remains after
// the last step. Its failures and its refusals before anything are in files of their own.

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
#include <optional>
#include <string>
#include <vector>

#include "unit/removal_checks.h"
#include "unit/systemctl.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::folderNames;
using fixtures::readFile;
using fixtures::RecordingRunner;
using fixtures::said;
using fixtures::StandInTools;
using fixtures::TempDir;
using fixtures::withReadOnlyFolder;
using fixtures::writeFile;
using Lines = std::vector<std::string>;
using RemoveKind = RemoveOutcome::Kind;
using RemoveReason = RemoveRefusal::Reason;

/// A deletion of web.service over a unit folder that `setup` prepared, with the systemctl
/// subcommands of `failing` ending in their status.
struct StepsCase {
  // Printed with every failed expectation, so a broken row can be told from the others that run
  // through the same helper.
  const char* description;
  std::function<void(const TempDir&, RecordingRunner&)> setup;
  // Pairs of subcommand and exit status, such as {"stop", 5}. A subcommand not listed here is not
  // told to fail, so an empty list is the plain success path.
  std::vector<std::pair<std::string, int>> failing{};
  // Besides being the expected outcome, this decides in expectSteps whether the entry must be
  // gone: every kind but Refused demands it, even ReloadFailed and NotStopped.
  RemoveKind kind{};
  // Compared with everything the outcome says, so a row that leaves it empty also expects that
  // nothing is said.
  std::string error{};  // with DIR for the folder
  // Left out of a row, this is an empty list, which is a real expectation: the refused rows use it
  // to require that not one systemctl call was recorded.
  Lines calls{};
};

// The failed state is forgotten before the file goes.
const Lines kAllCalls = {"systemctl <stop> <web.service>",
                         "systemctl <disable> <web.service> <--no-reload>",
                         "systemctl <reset-failed> <web.service>", "systemctl <daemon-reload>"};

// Has the signature of StepsCase::setup, so the rows can name it directly. The runner is not
// needed here, since these rows state their failures in `failing`.
void writeUnitFile(const TempDir& dir, RecordingRunner&) {
  writeFile(dir / "web.service", "unit\n");
}

/// Runs the deletion of `c`: its outcome, what it said, the calls it made, and that the entry
/// is gone unless it was refused.
void expectSteps(const StepsCase& c) {
  // The runner and the folder are new for each case, so neither recorded calls nor leftover
  // entries pass from one row to the next.
  RecordingRunner runner;
  for (const auto& [subcommand, status] : c.failing) runner.failWith(subcommand, status);
  TempDir dir;
  c.setup(dir, runner);

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  // The temporary folder is only known now, so the rows write DIR in its place. Only the first DIR
  // is replaced: "remove DIR/web.service: directory not empty" becomes the same message with the
  // real path.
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
    // symlink_status looks at the entry itself. A plain exists() follows links, so an alias whose
    // target is not there would count as gone even if the link were still in the folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "web.service")))
        << c.description;
  }
}

// All six rows expect the same four calls: a failing step never cuts the sequence short, it only
// changes the outcome. A stop ending in 5 still gives Removed while one ending in 1 gives
// NotStopped, and failures of disable or reset-failed are not reported at all. When both stop and
// daemon-reload fail, NotStopped wins as the kind and the text carries both errors.
TEST(RemoveSystemdService, StopsDisablesRemovesAndReloads) {
  const StepsCase cases[] = {
      {.description = "running unit",
       .setup = writeUnitFile,
       .kind = RemoveKind::Removed,
       .calls = kAllCalls},
      {.description = "stop and disable fail",
       .setup = writeUnitFile,
       .failing = {{"stop", 5}, {"disable", 1}},
       .kind = RemoveKind::Removed,
       .calls = kAllCalls},
      {.description = "reset-failed fails (the unit had not failed)",
       .setup = writeUnitFile,
       .failing = {{"reset-failed", 1}},
       .kind = RemoveKind::Removed,
       .calls = kAllCalls},
      {.description = "daemon-reload fails",
       .setup = writeUnitFile,
       .failing = {{"daemon-reload", 3}},
       .kind = RemoveKind::ReloadFailed,
       .error = "exit status 3",
       .calls = kAllCalls},
      // A stop that systemd refused (RefuseManualStop=) leaves the unit running: the file
      // still goes, but the outcome says so.
      {.description = "stop refused",
       .setup = writeUnitFile,
       .failing = {{"stop", 1}},
       .kind = RemoveKind::NotStopped,
       .error = "exit status 1",
       .calls = kAllCalls},
      {.description = "stop refused and daemon-reload fails",
       .setup = writeUnitFile,
       .failing = {{"stop", 1}, {"daemon-reload", 3}},
       .kind = RemoveKind::NotStopped,
       .error = "exit status 1; daemon-reload: exit status 3",
       .calls = kAllCalls},
  };
  for (const StepsCase& c : cases) expectSteps(c);
}

// What cannot be removed is found before anything is stopped.
TEST(RemoveSystemdService, WhatCannotBeRemovedIsFoundBeforeAnythingIsStopped) {
  // An empty directory counts as removable and goes through all four steps, so being a directory
  // is not the ground for refusal; having content is. The two refused rows set no calls and
  // thereby expect none.
  const StepsCase cases[] = {
      {.description = "file already gone",
       .setup = [](const TempDir&, RecordingRunner&) {},
       .kind = RemoveKind::Refused,
       .error = "remove DIR/web.service: no such file or directory"},
      {.description = "empty directory",
       .setup = [](const TempDir& dir,
                   RecordingRunner&) { std::filesystem::create_directory(dir / "web.service"); },
       .kind = RemoveKind::Removed,
       .calls = kAllCalls},
      {.description = "directory with content",
       .setup =
           [](const TempDir& dir, RecordingRunner&) {
             std::filesystem::create_directory(dir / "web.service");
             // One empty file is enough to make the directory impossible to remove as a single
             // entry.
             writeFile(dir / "web.service/x", "");
           },
       .kind = RemoveKind::Refused,
       .error = "remove DIR/web.service: directory not empty"},
  };
  for (const StepsCase& c : cases) expectSteps(c);
}

// An alias or a mask names another unit: stop, disable and reset-failed would act on that one.
TEST(RemoveSystemdService, AnAliasOrAMaskIsRemovedAndReloadedOnly) {
  // kAllCalls[3] is the daemon-reload line, so inserting or reordering entries in kAllCalls would
  // silently change what both rows expect.
  const StepsCase cases[] = {
      {.description = "alias",
       .setup =
           [](const TempDir& dir, RecordingRunner& systemd) {
             // The target is relative and no ssh.service is written to the folder, so the link
             // dangles here; the deletion has to work on the link without needing its target.
             std::filesystem::create_symlink("ssh.service", dir / "web.service");
             // The Id differs from the name asked for, which is how systemd shows that web.service
             // is only another name for ssh.service.
             systemd.setUnit("web.service", {{"Id", "ssh.service"}, {"LoadState", "loaded"}});
           },
       .kind = RemoveKind::Removed,
       .calls = {kAllCalls[3]}},
      {.description = "mask",
       .setup =
           [](const TempDir& dir, RecordingRunner&) {
             std::filesystem::create_symlink("/dev/null", dir / "web.service");
           },
       .kind = RemoveKind::Removed,
       .calls = {kAllCalls[3]}},
  };
  for (const StepsCase& c : cases) expectSteps(c);
}

TEST(RemoveSystemdService, WhatCannotBeRemovedLeavesTheServiceUntouched) {
  // The real runner, with a stand-in systemctl: the body runs in a child process with a
  // read-only bind mount over the folder.
  StandInTools tools;
  tools.writeSystemctl();
  process::ProcessRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  // The outcome lives in the child process, so the body returns it as one string: "1" or "0" for
  // whether it was Refused, a blank, then the message. Expectations are checked afterwards in the
  // parent.
  const std::string result = withReadOnlyFolder(dir.path(), [&] {
    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);
    return std::to_string(outcome.kind == RemoveKind::Refused) + " " + said(outcome);
  });
  // rfind with position 0 can match only at the very start, so this is a prefix test. It has to
  // come before the comparison below, which a skip text would fail.
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "1 remove " + (dir / "web.service") + ": read-only file system");
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(readFile(dir / "web.service"), "unit\n");
}

TEST(RemoveSystemdService, AnImmutableOrAppendOnlyEntryOrFolderLeavesTheServiceUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "setting file attributes needs root";
  // FS_IOC_SETFLAGS replaces the whole set of attributes, so passing 0 clears them again. The
  // descriptor is opened for reading only, because a folder cannot be opened for writing and the
  // same helper serves both.
  auto setFlags = [](const std::string& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  };
  struct Case {
    const char* description;
    // Chooses whether the folder or the unit file gets the flags; both can stop the file from
    // being unlinked.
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
    // Many file systems do not support these attributes. The skip leaves the whole test, not just
    // this row.
    if (!setFlags(target, c.flags)) {
      GTEST_SKIP() << "this file system keeps no attributes: " << std::strerror(errno);
    }
    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);
    // Cleared right after the call and before the expectations, because while the flag is set not
    // even root can delete the entry or, for a folder, anything in it.
    setFlags(target, 0);
    EXPECT_EQ(outcome.kind, RemoveKind::Refused) << c.description;
    // The message names the unit file in every row, also when it is the folder that carries the
    // flag. The error is "operation not permitted", unlike the "read-only file system" of the
    // mount above.
    EXPECT_EQ(said(outcome), "remove " + (dir / "web.service") + ": operation not permitted")
        << c.description;
    EXPECT_TRUE(runner.calls().empty()) << c.description;
  }
}

// The unit file exists and could be removed, so the missing systemctl is the sole ground for the
// refusal. The file has to stay, since neither a stop nor a reload could be run.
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
    // The first argument is the subcommand. Waiting for disable lets the check before the stop see
    // an ordinary file, so the deletion gets past it and meets the full folder only at the removal
    // itself.
    if (args.front() != "disable") return;
    std::filesystem::remove(dir / "web.service");
    std::filesystem::create_directory(dir / "web.service");
    writeFile(dir / "web.service/x", "");
  });

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  // RemoveFailed and not Refused: the service has been stopped and disabled by now, and
  // stoppedAndDisabled lets the caller say so.
  EXPECT_EQ(outcome.kind, RemoveKind::RemoveFailed);
  EXPECT_TRUE(outcome.stoppedAndDisabled);
  EXPECT_EQ(outcome.error->text, "remove " + (dir / "web.service") + ": directory not empty");
  // There is no daemon-reload at the end, as no unit file went away. The reset-failed is there
  // because it runs before the removal is tried.
  EXPECT_EQ(runner.calls(), (Lines{"systemctl <stop> <web.service>",
                                   "systemctl <disable> <web.service> <--no-reload>",
                                   "systemctl <reset-failed> <web.service>"}));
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
      "web@own.service loaded active running Web with a file of its own\n"
      "web@.service.d loaded active running not one\n"
      "webx@a.service loaded active running Another template\n");
  // An instance with a file of its own is another unit: it is neither stopped nor forgotten.
  writeFile(dir / "web@own.service", "own\n");
  for (const std::string instance : {"web@a.service", "web@b.service", "web@c.service"}) {
    runner.setUnit(instance, {{"LoadState", "loaded"}, {"FragmentPath", dir / "web@.service"}});
  }
  runner.setUnit("web@a.service", {{"ActiveState", "active"}});
  runner.setUnit("web@b.service", {{"ActiveState", "failed"}});
  runner.setUnit("web@own.service", {{"LoadState", "loaded"},
                                     {"ActiveState", "active"},
                                     {"FragmentPath", dir / "web@own.service"}});

  const RemoveOutcome outcome = removeSystemdService("web@.service", dir.path(), runner);

  EXPECT_EQ(outcome.kind, RemoveKind::Removed);
  // Of the three instances only web@a is active; web@b has failed and web@c is dead, so there is
  // nothing to stop in them.
  EXPECT_EQ(outcome.stoppedInstances, Lines{"web@a.service"});
  // Forgetting the failed state is wider than stopping: it covers all three instances of the
  // template, whatever their state, in the order of the listing.
  const Lines forget = {"systemctl <reset-failed> <web@a.service>",
                        "systemctl <reset-failed> <web@b.service>",
                        "systemctl <reset-failed> <web@c.service>"};
  // The instance is stopped but the template is disabled, because a template has no process of its
  // own while its enablement belongs to the template file.
  Lines expected = {"systemctl <stop> <web@a.service>",
                    "systemctl <disable> <web@.service> <--no-reload>"};
  expected.insert(expected.end(), forget.begin(), forget.end());
  expected.push_back("systemctl <daemon-reload>");
  EXPECT_EQ(runner.calls(), expected);
  EXPECT_EQ(folderNames(dir.path()), Lines{"web@own.service"});
  // Takes away the file that rightly survived, so that the second half starts from an empty
  // folder.
  std::filesystem::remove(dir / "web@own.service");
  EXPECT_TRUE(folderNames(dir.path()).empty());

  // None running: nothing to stop, and nothing to warn of.
  RecordingRunner idle;
  writeFile(dir / "web@.service", "unit\n");
  const RemoveOutcome quiet = removeSystemdService("web@.service", dir.path(), idle);
  EXPECT_EQ(quiet.kind, RemoveKind::Removed);
  EXPECT_TRUE(quiet.stoppedInstances.empty());
  // Both stop and reset-failed depend on instances being found. With none listed, only disabling
  // the template and the reload remain.
  EXPECT_EQ(idle.calls(), (Lines{"systemctl <disable> <web@.service> <--no-reload>",
                                 "systemctl <daemon-reload>"}));
}

TEST(RemoveSystemdService, RemovesALinkNotItsTarget) {
  RecordingRunner runner;
  TempDir vendor;
  TempDir dir;
  writeFile(vendor / "web.service", "vendor\n");
  std::filesystem::create_symlink(vendor / "web.service", dir / "web.service");
  // gone.service is never created, so this link dangles. Removing it must work as for the other
  // one, which fails if the entry is looked up through the link.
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
    // By the time the deletion comes to remove the entry, it is already gone. That must count as
    // success and not as RemoveFailed, and the reload must still follow.
    if (args.front() == "disable") std::filesystem::remove(dir / "web.service");
  });

  EXPECT_EQ(removeSystemdService("web.service", dir.path(), runner).kind, RemoveKind::Removed);
  EXPECT_EQ(
      runner.calls(),
      (Lines{"systemctl <stop> <web.service>", "systemctl <disable> <web.service> <--no-reload>",
             "systemctl <reset-failed> <web.service>", "systemctl <daemon-reload>"}));
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor\n");
}

// None of these names can be handed to systemctl as one literal unit: three hold pattern
// characters and the last a blank. Stopping "web*.service" could stop web1.service as well, so
// only the file goes, followed by a reload.
TEST(RemoveSystemdService, ANameSystemctlWouldReadAsAPatternIsOnlyRemoved) {
  for (const std::string name : {"web*.service", "app?.service", "w[12].service", "a b.service"}) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / name, "unit\n");
    writeFile(dir / "web1.service", "other\n");

    EXPECT_EQ(removeSystemdService(name, dir.path(), runner).kind, RemoveKind::Removed) << name;
    EXPECT_EQ(runner.calls(), (Lines{"systemctl <daemon-reload>"})) << name;
    // web1.service matches "web*.service" as a pattern, so its survival shows that the removal
    // took the name literally.
    EXPECT_EQ(folderNames(dir.path()), (Lines{"web1.service"})) << name;
  }
}

// The path runs through a regular file, so the error is "not a directory" and not the "no such
// file or directory" of an entry that is merely missing.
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

// After the last step, systemd's word: what still answers to the name, what is left running.
TEST(RemoveSystemdService, WhatRemainsAfterTheLastStepIsTheOutcome) {
  TempDir dir;
  TempDir cgroups;
  writeFile(dir / "web.service", "unit\n");
  // A control group with a process left in it, as KillMode=process leaves the children.
  std::filesystem::create_directories(cgroups / "system.slice/web.service");
  // The test's own process id is used because that process is certain to be alive while the check
  // runs.
  writeFile(cgroups / "system.slice/web.service/cgroup.procs", std::to_string(getpid()) + "\n");
  RecordingRunner runner;
  // ControlGroup is an absolute path within the control group tree. Joined to the root given in
  // UnitPlaces, it leads to the folder made above.
  runner.setUnit("web.service", {{"LoadState", "loaded"},
                                 {"ActiveState", "active"},
                                 {"FragmentPath", dir / "web.service"},
                                 {"ControlGroup", "/system.slice/web.service"}});
  const RemoveOutcome left =
      removeSystemdService("web.service", dir.path(), runner, UnitPlaces{{}, {}, cgroups.path()});
  // Every call succeeded and the file is gone, yet the outcome is not Removed: the remaining
  // process takes precedence.
  EXPECT_EQ(left.kind, RemoveKind::LeftBehind);
  // ASSERT ends the test here if the count is wrong, since the next line reads element 0.
  ASSERT_EQ(left.leftProcesses.size(), 1U);
  EXPECT_EQ(left.leftProcesses[0].pid, getpid());
  EXPECT_FALSE(std::filesystem::exists(dir / "web.service"));

  // Something else still answers to the name after the reload (a generator's unit).
  writeFile(dir / "web.service", "unit\n");
  writeFile(dir / "generated.service", "unit\n");
  RecordingRunner stays;
  stays.setUnit("web.service", {{"LoadState", "loaded"}, {"ActiveState", "active"}});
  stays.onCall([&](const std::vector<std::string>& args) {
    // The unit changes only at the reload, so the steps before it still see the service being
    // deleted, and the new state can be found only by asking again afterwards.
    if (args.front() == "daemon-reload") {
      stays.setUnit("web.service", {{"FragmentPath", dir / "generated.service"},
                                    {"ActiveState", "active"},
                                    {"SubState", "running"}});
    }
  });
  const RemoveOutcome remains =
      removeSystemdService("web.service", dir.path(), stays, UnitPlaces{});
  EXPECT_EQ(remains.kind, RemoveKind::LeftBehind);
  // Load state, active state, then the sub state in brackets. "loaded" comes from the first
  // setUnit, as the one at the reload does not give a LoadState.
  EXPECT_EQ(remains.remaining, "loaded active (running)");
}

}  // namespace
}  // namespace unit

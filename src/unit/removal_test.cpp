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

// Every question the deletion must have answered, failing: a refusal before anything, never a
// step skipped; a failure after every step says what ran and what could not be asked.
TEST(RemoveSystemdService, AQuestionThatFailsRefusesOrSaysSo) {
  struct Case {
    const char* description;
    const char* name;
    const char* failing;  // the word among the failing query's arguments
    RemoveKind kind;
    bool changed;  // whether anything was run that changes the machine
  };
  const Case cases[] = {
      {.description = "a template's instances cannot be listed",
       .name = "web@.service",
       .failing = "list-units",
       .kind = RemoveKind::Refused,
       .changed = false},
      {.description = "a template's instances cannot be asked",
       .name = "web@.service",
       .failing = "web@a.service",
       .kind = RemoveKind::Refused,
       .changed = false},
      {.description = "the unit that needs it cannot be asked",
       .name = "web.service",
       .failing = "db.service",
       .kind = RemoveKind::Refused,
       .changed = false},
      {.description = "what became of it cannot be asked afterwards",
       .name = "web.service",
       .failing = "--property=Id,LoadState,ActiveState,SubState,FragmentPath,UnitFileState",
       .kind = RemoveKind::NotAskedAfter,
       .changed = true},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / c.name, "unit\n");
    runner.setListUnits("web@a.service loaded active running Web a\n");
    runner.setUnit(
        "web@a.service",
        {{"LoadState", "loaded"}, {"ActiveState", "active"}, {"FragmentPath", dir / c.name}});
    runner.setUnit(
        "web.service",
        {{"LoadState", "loaded"}, {"ActiveState", "active"}, {"RequiredBy", "db.service"}});
    runner.failShowOf(c.failing);

    const RemoveOutcome outcome = removeSystemdService(c.name, dir.path(), runner);

    EXPECT_EQ(outcome.kind, c.kind) << c.description;
    if (c.kind == RemoveKind::Refused) {
      ASSERT_TRUE(outcome.refusal) << c.description;
      EXPECT_EQ(outcome.refusal->reason, RemoveReason::StateUnknown) << c.description;
    } else {
      EXPECT_EQ(said(outcome), "exit status 1") << c.description;
    }
    EXPECT_EQ(!runner.calls().empty(), c.changed) << c.description;
    EXPECT_EQ(folderNames(dir.path()).empty(), c.changed) << c.description;
  }
}

// Another session removed the entry after the list was read, while this one stopped and
// disabled the unit: the entry counts as removed, systemd is reloaded and asked.
TEST(RemoveSystemdService, AnEntryRemovedMeanwhileCountsAsRemoved) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  runner.setUnit("web.service", {{"LoadState", "loaded"}, {"ActiveState", "active"}});
  runner.onCall([&dir](const std::vector<std::string>& args) {
    if (args.front() == "reset-failed") std::filesystem::remove(dir / "web.service");
  });

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  EXPECT_EQ(outcome.kind, RemoveKind::Removed) << said(outcome);
  EXPECT_EQ(runner.calls().back(), "systemctl <daemon-reload>");
}

// A systemctl that cannot be executed is not a systemd that does not answer.
TEST(RemoveSystemdService, ASystemctlThatCannotRunSaysWhy) {
  StandInTools tools;
  writeFile(tools.bin() + "/systemctl",
            "\x7f"
            "ELF not really\n",
            0755);
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  ProcessRunner runner;

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  ASSERT_TRUE(outcome.refusal);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::NoSystemctl);
  EXPECT_NE(outcome.refusal->detail.find("exec format error"), std::string::npos)
      << outcome.refusal->detail;
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
}

TEST(RemoveSystemdService, StopsDisablesRemovesAndReloads) {
  struct Case {
    const char* description;
    std::function<void(const TempDir&, RecordingRunner&)> setup;
    std::vector<std::pair<std::string, int>> failing;
    RemoveKind kind;
    std::string error;  // with DIR for the folder
    Lines calls;
  };
  // The failed state is forgotten before the file goes.
  const Lines allCalls = {"systemctl <stop> <web.service>",
                          "systemctl <disable> <web.service> <--no-reload>",
                          "systemctl <reset-failed> <web.service>", "systemctl <daemon-reload>"};
  auto file = [](const TempDir& dir, RecordingRunner&) {
    writeFile(dir / "web.service", "unit\n");
  };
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
       [](const TempDir&, RecordingRunner&) {},
       {},
       RemoveKind::Refused,
       "remove DIR/web.service: no such file or directory",
       {}},
      {"empty directory",
       [](const TempDir& dir, RecordingRunner&) {
         std::filesystem::create_directory(dir / "web.service");
       },
       {},
       RemoveKind::Removed,
       "",
       allCalls},
      {"directory with content",
       [](const TempDir& dir, RecordingRunner&) {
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
       [](const TempDir& dir, RecordingRunner& systemd) {
         std::filesystem::create_symlink("ssh.service", dir / "web.service");
         systemd.setUnit("web.service", {{"Id", "ssh.service"}, {"LoadState", "loaded"}});
       },
       {},
       RemoveKind::Removed,
       "",
       {allCalls[3]}},
      {"mask",
       [](const TempDir& dir, RecordingRunner&) {
         std::filesystem::create_symlink("/dev/null", dir / "web.service");
       },
       {},
       RemoveKind::Removed,
       "",
       {allCalls[3]}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    for (const auto& [subcommand, status] : c.failing) runner.failWith(subcommand, status);
    TempDir dir;
    c.setup(dir, runner);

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
  EXPECT_EQ(outcome.stoppedInstances, Lines{"web@a.service"});
  const Lines forget = {"systemctl <reset-failed> <web@a.service>",
                        "systemctl <reset-failed> <web@b.service>",
                        "systemctl <reset-failed> <web@c.service>"};
  Lines expected = {"systemctl <stop> <web@a.service>",
                    "systemctl <disable> <web@.service> <--no-reload>"};
  expected.insert(expected.end(), forget.begin(), forget.end());
  expected.push_back("systemctl <daemon-reload>");
  EXPECT_EQ(runner.calls(), expected);
  EXPECT_EQ(folderNames(dir.path()), Lines{"web@own.service"});
  std::filesystem::remove(dir / "web@own.service");
  EXPECT_TRUE(folderNames(dir.path()).empty());

  // None running: nothing to stop, and nothing to warn of.
  RecordingRunner idle;
  writeFile(dir / "web@.service", "unit\n");
  const RemoveOutcome quiet = removeSystemdService("web@.service", dir.path(), idle);
  EXPECT_EQ(quiet.kind, RemoveKind::Removed);
  EXPECT_TRUE(quiet.stoppedInstances.empty());
  EXPECT_EQ(idle.calls(), (Lines{"systemctl <disable> <web@.service> <--no-reload>",
                                 "systemctl <daemon-reload>"}));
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
  EXPECT_EQ(
      runner.calls(),
      (Lines{"systemctl <stop> <web.service>", "systemctl <disable> <web.service> <--no-reload>",
             "systemctl <reset-failed> <web.service>", "systemctl <daemon-reload>"}));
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
  // Interrupted in the first call (the probe of systemd), and in the stop.
  for (const std::string interruptAt : {"show", "stop"}) {
    StandInTools tools;
    tools.writeTool(
        "systemctl",
        "case \"$1\" in " + interruptAt +
            ") exec sleep 60;; show) echo Id=web.service; echo LoadState=loaded;; esac");
    TempDir dir;
    writeFile(dir / "web.service", "unit\n");
    struct InterruptAt : CallWatcher {
      explicit InterruptAt(std::string at) : verb(std::move(at)) {}
      void starting(const std::vector<std::string>& argv) override { started.push_back(argv); }
      bool interruptRequested() override { return !started.empty() && started.back()[1] == verb; }
      void settling(std::string_view) override {}
      std::string verb;
      std::vector<std::vector<std::string>> started;
    } watcher(interruptAt);
    ProcessRunner runner(&watcher);

    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

    EXPECT_TRUE(outcome.interrupted()) << interruptAt;
    const Lines probe = {"systemctl", "show", "--property=Version"};
    if (interruptAt == "show") {
      EXPECT_EQ(watcher.started, std::vector<Lines>{probe});
      EXPECT_EQ(tools.calls(), (Lines{"systemctl <show> <--property=Version>"}));
    } else {
      EXPECT_EQ(watcher.started, (std::vector<Lines>{probe, {"systemctl", "stop", "web.service"}}));
      EXPECT_EQ(tools.calls().back(), "systemctl <stop> <web.service>");
    }
    EXPECT_EQ(folderNames(dir.path()), (Lines{"web.service"})) << interruptAt;
  }
}

// A Ctrl-C a moment into a call shorter than any look at the interrupt: the stand-in makes the
// request itself and ends at once. The call it came in is the last one.
TEST(RemoveSystemdService, AnInterruptDuringAShortCallRunsNothingAfterIt) {
  const Lines allCalls = {"systemctl <stop> <web.service>",
                          "systemctl <disable> <web.service> <--no-reload>",
                          "systemctl <reset-failed> <web.service>", "systemctl <daemon-reload>"};
  for (std::size_t last = 0; last < allCalls.size(); ++last) {
    StandInTools tools;
    const std::string request = tools.scratch("interrupt");
    const std::string verb = allCalls[last].substr(11, allCalls[last].find('>') - 11);
    // The questions before anything are answered (systemd knows the unit); the interrupt is
    // asked for during the call `verb`.
    tools.writeTool("systemctl", "[ \"$1\" = " + verb + " ] && : > '" + request +
                                     "'; [ \"$1\" = show ] && [ \"$2\" = web.service ] && "
                                     "printf 'Id=web.service\\nLoadState=loaded\\n'; exit 0");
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
    Lines changing;
    for (const std::string& call : tools.calls()) {
      if (!call.starts_with("systemctl <show>")) changing.push_back(call);
    }
    EXPECT_EQ(changing, Lines(allCalls.begin(), allCalls.begin() + last + 1)) << verb;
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

// Before anything is stopped, systemd is asked; a deletion that would reach what was not chosen
// is refused, with nothing run that changes anything.
TEST(RemoveSystemdService, WhatSystemdSaysOfTheUnitDecidesARefusalBeforeAnything) {
  using Unit = RecordingRunner::Properties;
  struct Case {
    const char* description;
    std::vector<std::pair<std::string, Unit>> units;  // web.service's properties first
    std::optional<RemoveReason> reason;               // absent: removed
    Lines named;
  };
  const Unit loaded = {{"LoadState", "loaded"}, {"ActiveState", "active"}};
  auto web = [&loaded](Unit more) {
    Unit unit = loaded;
    for (const auto& [key, value] : more) unit[key] = value;
    return std::pair<std::string, Unit>{"web.service", unit};
  };
  auto other = [](std::string name, std::string active, std::string fileState) {
    return std::pair<std::string, Unit>{
        name, {{"LoadState", "loaded"}, {"ActiveState", active}, {"UnitFileState", fileState}}};
  };
  const Case cases[] = {
      {"an active path unit triggers it",
       {web({{"TriggeredBy", "web.path"}}), other("web.path", "active", "static")},
       RemoveReason::StartedByOthers,
       {"web.path"}},
      {"an enabled socket that does not listen yet",
       {web({{"TriggeredBy", "web.socket web.timer"}}), other("web.socket", "inactive", "enabled"),
        other("web.timer", "inactive", "disabled")},
       RemoveReason::StartedByOthers,
       {"web.socket"}},
      {"a timer neither active nor enabled",
       {web({{"TriggeredBy", "web.timer"}}), other("web.timer", "inactive", "disabled")},
       std::nullopt,
       {}},
      {"a running unit upholds it",
       {web({{"UpheldBy", "keeper.service"}}), other("keeper.service", "active", "static")},
       RemoveReason::StartedByOthers,
       {"keeper.service"}},
      {"required, bound, part of, named for failure",
       {web({{"RequiredBy", "a.service"},
             {"BoundBy", "b.service"},
             {"ConsistsOf", "c.service"},
             {"OnFailureOf", "d.service"},
             {"RequisiteOf", "e.service"},
             {"OnSuccessOf", "f.service"}}),
        other("a.service", "active", "static"), other("b.service", "inactive", "disabled"),
        other("c.service", "inactive", "enabled"), other("d.service", "activating", "static"),
        other("e.service", "inactive", "static"), other("f.service", "active", "static")},
       RemoveReason::NeededByOthers,
       {"a.service", "c.service", "d.service", "f.service"}},
      {"only wanted", {web({{"WantedBy", "multi-user.target app.service"}})}, std::nullopt, {}},
      {"refuses a stop by hand while it runs",
       {web({{"RefuseManualStop", "yes"}, {"CanStop", "no"}})},
       RemoveReason::RefusesStop,
       {"web.service"}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / "web.service", "unit\n");
    for (const auto& [name, properties] : c.units) {
      Unit withFile = properties;
      if (name == "web.service") withFile["FragmentPath"] = dir / "web.service";
      runner.setUnit(name, withFile);
    }

    const RemoveOutcome outcome =
        removeSystemdService("web.service", dir.path(), runner, UnitPlaces{});

    if (!c.reason) {
      EXPECT_EQ(outcome.kind, RemoveKind::Removed) << c.description;
      EXPECT_FALSE(runner.calls().empty()) << c.description;
      continue;
    }
    ASSERT_EQ(outcome.kind, RemoveKind::Refused) << c.description;
    EXPECT_EQ(outcome.refusal->reason, *c.reason) << c.description;
    EXPECT_EQ(outcome.refusal->units, c.named) << c.description;
    EXPECT_TRUE(runner.calls().empty()) << c.description;
    EXPECT_EQ(readFile(dir / "web.service"), "unit\n") << c.description;
  }
}

TEST(RemoveSystemdService, SystemdThatDoesNotAnswerIsRefusedWithNothingRun) {
  RecordingRunner silent;
  silent.setUnanswering();
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  const RemoveOutcome outcome =
      removeSystemdService("web.service", dir.path(), silent, UnitPlaces{});
  ASSERT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::NotAnswering);
  EXPECT_TRUE(silent.calls().empty());
  EXPECT_EQ(silent.queries(), Lines{"systemctl <show> <--property=Version>"});
  EXPECT_EQ(readFile(dir / "web.service"), "unit\n");
}

TEST(RemoveSystemdService, AUnitSystemdCannotBeAskedAboutIsRefusedWithNothingRun) {
  RecordingRunner runner;
  runner.failShowOf("web.service");
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  const RemoveOutcome outcome =
      removeSystemdService("web.service", dir.path(), runner, UnitPlaces{});
  ASSERT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::StateUnknown);
  EXPECT_EQ(outcome.refusal->detail, "exit status 1");
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(readFile(dir / "web.service"), "unit\n");
}

TEST(RemoveSystemdService, TheToolInsideTheControlGroupOfTheUnitIsRefused) {
  // This test's own control group stands for the unit's.
  const std::string own = ownControlGroup(readFile("/proc/self/cgroup"));
  if (own.empty() || own == "/") GTEST_SKIP() << "this process has no control group of its own";
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  RecordingRunner runner;
  runner.setUnit("web.service", {{"LoadState", "loaded"},
                                 {"ActiveState", "active"},
                                 {"FragmentPath", dir / "web.service"},
                                 {"ControlGroup", own}});
  const RemoveOutcome outcome =
      removeSystemdService("web.service", dir.path(), runner, UnitPlaces{});
  ASSERT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::ToolInside);
  EXPECT_EQ(outcome.refusal->detail, own);
  EXPECT_TRUE(runner.calls().empty());
}

TEST(RemoveSystemdService, AnEnablementLinkOrADropInThatCannotGoIsRefusedBeforeAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "setting file attributes needs root";
  for (const std::string folder : {"multi-user.target.wants", "web.service.d"}) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / "web.service", "unit\n");
    std::filesystem::create_directory(dir / folder);
    writeFile(dir / folder + "/" + (folder.ends_with(".d") ? "x.conf" : "web.service"), "");
    const int fd = open((dir / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = FS_IMMUTABLE_FL;
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    const RemoveOutcome outcome =
        removeSystemdService("web.service", dir.path(), runner, UnitPlaces{{dir.path()}, {}});
    flags = 0;
    if (fd >= 0) (void)ioctl(fd, FS_IOC_SETFLAGS, &flags);
    if (fd >= 0) close(fd);
    if (!set) GTEST_SKIP() << "this file system keeps no attributes";
    ASSERT_EQ(outcome.kind, RemoveKind::Refused) << folder;
    EXPECT_EQ(outcome.refusal->reason, RemoveReason::PartStays) << folder;
    EXPECT_EQ(outcome.refusal->detail.find("operation not permitted") != std::string::npos, true)
        << outcome.refusal->detail;
    EXPECT_TRUE(runner.calls().empty()) << folder;
  }
}

// The entry is judged by what systemd loads under its name, not by the name of a link's target.
TEST(RemoveSystemdService, SystemdsIdAndTheFilesBelowSayWhatTheEntryIs) {
  using Unit = RecordingRunner::Properties;
  TempDir vendor;
  const std::string stop = "systemctl <stop> <web.service>";
  const Lines unitCalls = {stop, "systemctl <disable> <web.service> <--no-reload>",
                           "systemctl <reset-failed> <web.service>", "systemctl <daemon-reload>"};
  struct Case {
    const char* description;
    std::function<void(const TempDir&)> entry;
    Unit shown;
    bool packagedBelow;
    RemoveKind kind;
    Lines calls;
  };
  const Case cases[] = {
      {"a deploy link to a file of another name is the unit of the link's name",
       [&vendor](const TempDir& dir) {
         writeFile(vendor / "web-systemd.service", "unit\n");
         std::filesystem::create_symlink(vendor / "web-systemd.service", dir / "web.service");
       },
       {{"Id", "web.service"}, {"LoadState", "loaded"}, {"ActiveState", "active"}},
       false,
       RemoveKind::Removed,
       unitCalls},
      {"an alias systemd loads as another unit",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("other.service", dir / "web.service");
       },
       {{"Id", "other.service"}, {"LoadState", "loaded"}, {"ActiveState", "active"}},
       false,
       RemoveKind::Removed,
       {"systemctl <daemon-reload>"}},
      {"a copy over a packaged unit",
       [](const TempDir& dir) { writeFile(dir / "web.service", "copy\n"); },
       {{"Id", "web.service"}, {"LoadState", "loaded"}, {"ActiveState", "active"}},
       true,
       RemoveKind::Uncovered,
       {"systemctl <daemon-reload>"}},
      {"a mask over a packaged unit",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("/dev/null", dir / "web.service");
       },
       {{"Id", "web.service"}, {"LoadState", "masked"}, {"ActiveState", "inactive"}},
       true,
       RemoveKind::Uncovered,
       {"systemctl <daemon-reload>"}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    TempDir lib;
    c.entry(dir);
    Unit shown = c.shown;
    shown["FragmentPath"] = dir / "web.service";
    runner.setUnit("web.service", shown);
    if (c.packagedBelow) writeFile(lib / "web.service", "packaged\n");
    // The unit below answers once the entry is gone: as systemd, after the reload.
    runner.onCall([&](const std::vector<std::string>& args) {
      if (args.front() == "daemon-reload" && c.packagedBelow) {
        runner.setUnit("web.service", {{"Id", "web.service"},
                                       {"LoadState", "loaded"},
                                       {"FragmentPath", lib / "web.service"},
                                       {"UnitFileState", "enabled"},
                                       {"ActiveState", c.shown.at("ActiveState")}});
      }
    });

    const RemoveOutcome outcome =
        removeSystemdService("web.service", dir.path(), runner, UnitPlaces{{}, {lib.path()}});

    EXPECT_EQ(outcome.kind, c.kind) << c.description << ": " << outcome.remaining;
    EXPECT_EQ(runner.calls(), c.calls) << c.description;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "web.service")))
        << c.description;
    if (c.kind == RemoveKind::Uncovered) {
      EXPECT_EQ(property(outcome.answering, "FragmentPath"), lib / "web.service") << c.description;
      EXPECT_EQ(property(outcome.answering, "UnitFileState"), "enabled") << c.description;
      EXPECT_EQ(outcome.activeBefore, c.shown.at("ActiveState")) << c.description;
    }
  }
  EXPECT_EQ(readFile(vendor / "web-systemd.service"), "unit\n");
}

// After the last step, systemd's word: what still answers to the name, what is left running.
TEST(RemoveSystemdService, WhatRemainsAfterTheLastStepIsTheOutcome) {
  TempDir dir;
  TempDir cgroups;
  writeFile(dir / "web.service", "unit\n");
  // A control group with a process left in it, as KillMode=process leaves the children.
  std::filesystem::create_directories(cgroups / "system.slice/web.service");
  writeFile(cgroups / "system.slice/web.service/cgroup.procs", std::to_string(getpid()) + "\n");
  RecordingRunner runner;
  runner.setUnit("web.service", {{"LoadState", "loaded"},
                                 {"ActiveState", "active"},
                                 {"FragmentPath", dir / "web.service"},
                                 {"ControlGroup", "/system.slice/web.service"}});
  const RemoveOutcome left =
      removeSystemdService("web.service", dir.path(), runner, UnitPlaces{{}, {}, cgroups.path()});
  EXPECT_EQ(left.kind, RemoveKind::LeftBehind);
  ASSERT_EQ(left.leftProcesses.size(), 1U);
  EXPECT_EQ(left.leftProcesses[0].pid, getpid());
  EXPECT_FALSE(std::filesystem::exists(dir / "web.service"));

  // Something else still answers to the name after the reload (a generator's unit).
  writeFile(dir / "web.service", "unit\n");
  writeFile(dir / "generated.service", "unit\n");
  RecordingRunner stays;
  stays.setUnit("web.service", {{"LoadState", "loaded"}, {"ActiveState", "active"}});
  stays.onCall([&](const std::vector<std::string>& args) {
    if (args.front() == "daemon-reload") {
      stays.setUnit("web.service", {{"FragmentPath", dir / "generated.service"},
                                    {"ActiveState", "active"},
                                    {"SubState", "running"}});
    }
  });
  const RemoveOutcome remains =
      removeSystemdService("web.service", dir.path(), stays, UnitPlaces{});
  EXPECT_EQ(remains.kind, RemoveKind::LeftBehind);
  EXPECT_EQ(remains.remaining, "loaded active (running)");
}

}  // namespace
}  // namespace unit

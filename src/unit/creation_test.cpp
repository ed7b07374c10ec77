#include "unit/creation.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unit/listed_entries.h"
#include "unit/unit_file.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::createCalls;
using fixtures::describe;
using fixtures::folderNames;
using fixtures::readFile;
using fixtures::RecordingRunner;
using fixtures::ScopedUmask;
using fixtures::TempDir;
using fixtures::webAsAssembled;
using fixtures::webConfig;
using fixtures::writeFile;
using Lines = std::vector<std::string>;
using CreateKind = CreateOutcome::Kind;

TEST(CreateSystemdService, WritesTheFileThenReloadsEnablesAndStarts) {
  RecordingRunner runner;
  TempDir dir;
  const ScopedUmask mask(022);

  const CreateOutcome outcome = createSystemdService(webConfig(), dir.path() + "/", runner);

  EXPECT_EQ(outcome.kind, CreateKind::Started) << describe(outcome);
  EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig()));
  EXPECT_EQ(runner.calls(), createCalls);
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
  // It counts as started only once it kept running for the settle time.
  EXPECT_EQ(runner.settled(), settleTime);
}

// A failed enable shows in what systemd says afterwards; a failed start is the creation's end,
// the file written and enabled; a failed reload puts the previous entry back (here: none, so the
// new file goes, with the links the enable made) and ends it in red, nothing started.
TEST(CreateSystemdService, EachFailedCallEndsAsWhatItLeft) {
  struct Case {
    int reload, enable, start;
    CreateKind kind;
    std::string error;
    bool written;
    Lines calls;
  };
  const Lines putBack = {"systemctl <enable> <web.service> <--no-reload>",
                         "systemctl <daemon-reload>", "systemctl <daemon-reload>"};
  const Case cases[] = {
      {.reload = 0,
       .enable = 2,
       .start = 0,
       .kind = CreateKind::Started,
       .error = "",
       .written = true,
       .calls = createCalls},
      {.reload = 0,
       .enable = 0,
       .start = 3,
       .kind = CreateKind::StartFailed,
       .error = "exit status 3",
       .written = true,
       .calls = createCalls},
      {.reload = 1,
       .enable = 2,
       .start = 0,
       .kind = CreateKind::ReloadFailed,
       .error = "exit status 1",
       .written = false,
       .calls = putBack},
      {.reload = 1,
       .enable = 1,
       .start = 5,
       .kind = CreateKind::ReloadFailed,
       .error = "exit status 1",
       .written = false,
       .calls = putBack},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    runner.failWith("daemon-reload", c.reload);
    runner.failWith("enable", c.enable);
    runner.failWith("start", c.start);
    TempDir dir;
    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
    const std::string row = "reload " + std::to_string(c.reload) + " enable " +
                            std::to_string(c.enable) + " start " + std::to_string(c.start);
    EXPECT_EQ(outcome.kind, c.kind) << row;
    EXPECT_EQ(outcome.error ? outcome.error->text : "", c.error) << row;
    EXPECT_EQ(std::filesystem::exists(dir / "web.service"), c.written) << row;
    EXPECT_EQ(runner.calls(), c.calls) << row;
  }
}

// The links enable makes go with a new file that is not accepted, and only those: a unit that
// was enabled before keeps its link; one accepted keeps the link made, and no note of it.
TEST(CreateSystemdService, TheLinksTheEnableMadeGoWithAFileThatIsNotAccepted) {
  struct Case {
    const char* what;
    bool enabledBefore;  // a previous web.service with its link
    bool reloadFails;
    CreateKind kind;
    bool linkedAfter;
  };
  const Case cases[] = {
      {"a fresh unit accepted", false, false, CreateKind::Started, true},
      {"a fresh unit whose reload fails", false, true, CreateKind::ReloadFailed, false},
      {"a disabled unit re-created, the reload failing", false, true, CreateKind::ReloadFailed,
       false},
      {"an enabled unit re-created, the reload failing", true, true, CreateKind::ReloadFailed,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "web.service";
    const std::string wants = dir / "multi-user.target.wants";
    const std::string link = wants + "/web.service";
    std::filesystem::create_directories(wants);
    if (std::string(c.what).find("re-created") != std::string::npos) {
      writeFile(path, "the previous file\n");
    }
    if (c.enabledBefore) std::filesystem::create_symlink(path, link);
    // A link of another unit's in the same folder, which nothing may touch.
    std::filesystem::create_symlink(dir / "other.service", wants + "/other.service");
    RecordingRunner runner;
    runner.failWith("daemon-reload", c.reloadFails ? 1 : 0);
    runner.onCall([&](const std::vector<std::string>& args) {
      if (args.front() == "enable" && !std::filesystem::is_symlink(link)) {
        std::filesystem::create_symlink(path, link);
      }
    });
    const ListedEntries listed = fixtures::listedAfterChanges(
        dir.path(), std::filesystem::exists(path) ? Lines{"web.service"} : Lines{});

    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner, &listed);

    EXPECT_EQ(outcome.kind, c.kind) << describe(outcome);
    EXPECT_EQ(std::filesystem::is_symlink(link), c.linkedAfter);
    EXPECT_TRUE(std::filesystem::is_symlink(wants + "/other.service"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".web.service.tolvane-links"));
  }
}

TEST(CreateSystemdService, AUnitThatDoesNotKeepRunningIsReportedWithSystemdsAccount) {
  using Code = UnitFailure::MainCode;
  struct Case {
    const char* description;
    RecordingRunner::Properties afterStart;
    CreateKind kind;
    std::optional<UnitFailure> failure;
  };
  const Case cases[] = {
      {"still running", {}, CreateKind::Started, std::nullopt},
      {"program not found",
       {{"ActiveState", "failed"},
        {"SubState", "failed"},
        {"Result", "exit-code"},
        {"ExecMainCode", "1"},
        {"ExecMainStatus", "203"}},
       CreateKind::NotRunning,
       UnitFailure{.mainCode = Code::Exited,
                   .mainStatus = 203,
                   .result = "exit-code",
                   .activeState = "failed",
                   .subState = "failed"}},
      {"waiting to be restarted",
       {{"ActiveState", "activating"},
        {"SubState", "auto-restart"},
        {"Result", "exit-code"},
        {"ExecMainCode", "1"},
        {"ExecMainStatus", "217"}},
       CreateKind::NotRunning,
       UnitFailure{.mainCode = Code::Exited,
                   .mainStatus = 217,
                   .result = "exit-code",
                   .activeState = "activating",
                   .subState = "auto-restart"}},
      {"restarted already, running again",
       {{"NRestarts", "2"}, {"ExecMainCode", "1"}, {"ExecMainStatus", "1"}},
       CreateKind::NotRunning,
       UnitFailure{.mainCode = Code::Exited,
                   .mainStatus = 1,
                   .result = "success",
                   .activeState = "active",
                   .subState = "running",
                   .restarts = 2}},
      {"exited at once",
       {{"ActiveState", "inactive"}, {"SubState", "dead"}, {"ExecMainCode", "1"}},
       CreateKind::NotRunning,
       UnitFailure{.mainCode = Code::Exited,
                   .mainStatus = 0,
                   .result = "success",
                   .activeState = "inactive",
                   .subState = "dead"}},
      {"killed",
       {{"ActiveState", "failed"},
        {"SubState", "failed"},
        {"Result", "signal"},
        {"ExecMainCode", "2"},
        {"ExecMainStatus", "9"}},
       CreateKind::NotRunning,
       UnitFailure{.mainCode = Code::Killed,
                   .mainStatus = 9,
                   .result = "signal",
                   .activeState = "failed",
                   .subState = "failed"}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    runner.afterStart("web.service", c.afterStart);
    TempDir dir;

    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);

    EXPECT_EQ(outcome.kind, c.kind) << c.description << ": " << describe(outcome);
    EXPECT_EQ(outcome.failure, c.failure) << c.description;
    EXPECT_FALSE(outcome.error) << c.description;
    // Written and enabled all the same: its status can be read and the unit fixed.
    EXPECT_EQ(runner.calls(), createCalls) << c.description;
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig())) << c.description;
  }
}

TEST(CreateSystemdService, ARunningUnitIsRestartedAndAFailedOneResetBeforeItStarts) {
  struct Case {
    const char* activeState;
    const char* subState;
    CreateKind kind;
    Lines calls;
  };
  const Case cases[] = {
      {"active",
       "running",
       CreateKind::Restarted,
       {createCalls[0], createCalls[1], "systemctl <restart> <web.service>"}},
      {"reloading",
       "reload",
       CreateKind::Restarted,
       {createCalls[0], createCalls[1], "systemctl <restart> <web.service>"}},
      // Failing again and again: its start limit would refuse the restart.
      {"activating",
       "auto-restart",
       CreateKind::Restarted,
       {createCalls[0], createCalls[1], "systemctl <reset-failed> <web.service>",
        "systemctl <restart> <web.service>"}},
      {"active",
       "running (after automatic restarts)",
       CreateKind::Restarted,
       {createCalls[0], createCalls[1], "systemctl <reset-failed> <web.service>",
        "systemctl <restart> <web.service>"}},
      {"failed",
       "failed",
       CreateKind::Started,
       {createCalls[0], createCalls[1], "systemctl <reset-failed> <web.service>", createCalls[2]}},
      {"inactive", "dead", CreateKind::Started, createCalls},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / "web.service", "old\n");
    const std::string_view subState = c.subState;
    runner.setUnit(
        "web.service",
        {{"LoadState", "loaded"},
         {"FragmentPath", dir / "web.service"},
         {"ActiveState", c.activeState},
         {"SubState", std::string(subState.substr(0, subState.find(' ')))},
         {"NRestarts", subState.find("restarts") != std::string_view::npos ? "3" : "0"}});

    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);

    EXPECT_EQ(outcome.kind, c.kind) << c.activeState << ": " << describe(outcome);
    EXPECT_EQ(runner.calls(), c.calls) << c.activeState;
  }
}

}  // namespace
}  // namespace unit

namespace unit {
namespace {

// A program that exited is not running, though systemd keeps the unit active
// (RemainAfterExit=yes): active (exited), no main process.
TEST(CreateSystemdService, AProgramThatExitedIsNotRunning) {
  RecordingRunner runner;
  runner.afterStart("web.service", {{"SubState", "exited"}, {"MainPID", "0"}});
  TempDir dir;
  const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
  EXPECT_EQ(outcome.kind, CreateKind::NotRunning);
  EXPECT_TRUE(std::filesystem::exists(dir / "web.service"));
}

}  // namespace
}  // namespace unit

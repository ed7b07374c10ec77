#include "unit/creation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::folderNames;
using fixtures::readFile;
using fixtures::RecordingRunner;
using fixtures::ScopedUmask;
using fixtures::TempDir;
using fixtures::webConfig;
using fixtures::writeFile;
using Lines = std::vector<std::string>;
using CreateKind = CreateOutcome::Kind;

const Lines createCalls = {"systemctl <daemon-reload>", "systemctl <enable> <web.service>",
                           "systemctl <start> <web.service>"};

/// The outcome's kind and error text, for messages.
std::string describe(const CreateOutcome& outcome) {
  return std::to_string(static_cast<int>(outcome.kind)) + " " +
         (outcome.error ? outcome.error->text : std::string());
}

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
    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
    EXPECT_EQ(outcome.kind, c.error.empty() ? CreateKind::Started : CreateKind::StartFailed);
    EXPECT_EQ(outcome.error ? outcome.error->text : "", c.error)
        << "reload " << c.reload << " enable " << c.enable << " start " << c.start;
    // Nothing is rolled back: the file stays written.
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig()));
    EXPECT_EQ(runner.calls(), createCalls);
  }
}

TEST(CreateSystemdService, AUnitThatDoesNotKeepRunningIsReportedWithSystemdsAccount) {
  struct Case {
    const char* description;
    RecordingRunner::Properties afterStart;
    CreateKind kind;
    std::string account;
  };
  const Case cases[] = {
      {"still running", {}, CreateKind::Started, ""},
      {"program not found",
       {{"ActiveState", "failed"},
        {"SubState", "failed"},
        {"Result", "exit-code"},
        {"ExecMainCode", "1"},
        {"ExecMainStatus", "203"}},
       CreateKind::NotRunning,
       "failed (failed) (Result: exit-code), code=exited, status=203/EXEC"},
      {"waiting to be restarted",
       {{"ActiveState", "activating"},
        {"SubState", "auto-restart"},
        {"Result", "exit-code"},
        {"ExecMainCode", "1"},
        {"ExecMainStatus", "217"}},
       CreateKind::NotRunning,
       "activating (auto-restart) (Result: exit-code), code=exited, status=217/USER"},
      {"restarted already, running again",
       {{"NRestarts", "2"}, {"ExecMainCode", "1"}, {"ExecMainStatus", "1"}},
       CreateKind::NotRunning,
       "active (running) (Result: success), code=exited, status=1/FAILURE, restarted 2 times"},
      {"exited at once",
       {{"ActiveState", "inactive"}, {"SubState", "dead"}, {"ExecMainCode", "1"}},
       CreateKind::NotRunning,
       "inactive (dead) (Result: success), code=exited, status=0/SUCCESS"},
      {"killed",
       {{"ActiveState", "failed"},
        {"SubState", "failed"},
        {"Result", "signal"},
        {"ExecMainCode", "2"},
        {"ExecMainStatus", "9"}},
       CreateKind::NotRunning,
       "failed (failed) (Result: signal), code=killed, signal=KILL"},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    runner.afterStart("web.service", c.afterStart);
    TempDir dir;

    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);

    EXPECT_EQ(outcome.kind, c.kind) << c.description << ": " << describe(outcome);
    EXPECT_EQ(outcome.error ? outcome.error->text : "", c.account) << c.description;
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

TEST(CreateSystemdService, RefusesWhatIsNotNewOrCouldNotRunAndChangesNothing) {
  using Reason = CreateRefusal::Reason;
  struct Case {
    const char* description;
    std::function<void(RecordingRunner&, const TempDir&, ServiceConfig&)> setup;
    std::optional<Reason> reason;  // nothing: not refused
    std::string detail;            // with DIR for the folder
  };
  const Case cases[] = {
      {"a user the machine does not know",
       [](RecordingRunner&, const TempDir&, ServiceConfig& conf) {
         conf.User = "tolvane-no-such-user";
       },
       Reason::Field, ""},
      {"a UID the machine does not know",
       [](RecordingRunner&, const TempDir&, ServiceConfig& conf) { conf.User = "3999999999"; },
       Reason::Field, ""},
      {"no systemctl",
       [](RecordingRunner& runner, const TempDir&, ServiceConfig&) {
         runner.setSystemctlMissing();
       },
       Reason::NoSystemctl, "exec: \"systemctl\": executable file not found in $PATH"},
      {"a unit the system ships",
       [](RecordingRunner& runner, const TempDir&, ServiceConfig&) {
         runner.setUnit("web.service", {{"LoadState", "loaded"},
                                        {"FragmentPath", "/lib/systemd/system/web.service"}});
       },
       Reason::NameInUse, "/lib/systemd/system/web.service"},
      {"an alias of another unit",
       [](RecordingRunner& runner, const TempDir&, ServiceConfig&) {
         runner.setUnit("web.service", {{"Id", "nginx.service"},
                                        {"LoadState", "loaded"},
                                        {"FragmentPath", "/lib/systemd/system/nginx.service"}});
       },
       Reason::NameInUse, "/lib/systemd/system/nginx.service"},
      {"an alias link here to another unit",
       [](RecordingRunner& runner, const TempDir& dir, ServiceConfig&) {
         writeFile(dir / "nginx.service", "other\n");
         std::filesystem::create_symlink("nginx.service", dir / "web.service");
         runner.setUnit("web.service", {{"Id", "nginx.service"},
                                        {"LoadState", "loaded"},
                                        {"FragmentPath", dir / "nginx.service"}});
       },
       Reason::NameInUse, "DIR/nginx.service"},
      {"systemd cannot be asked",
       [](RecordingRunner& runner, const TempDir&, ServiceConfig&) {
         runner.failQueries("exit status 1");
       },
       Reason::StateUnknown, "exit status 1"},
      {"the file here, as listed",
       [](RecordingRunner& runner, const TempDir& dir, ServiceConfig&) {
         writeFile(dir / "web.service", "old\n");
         runner.setUnit("web.service",
                        {{"LoadState", "loaded"}, {"FragmentPath", dir / "web.service"}});
       },
       std::nullopt, ""},
      {"a mask here",
       [](RecordingRunner& runner, const TempDir& dir, ServiceConfig&) {
         std::filesystem::create_symlink("/dev/null", dir / "web.service");
         runner.setUnit("web.service",
                        {{"LoadState", "masked"}, {"FragmentPath", dir / "web.service"}});
       },
       std::nullopt, ""},
      {"a unit linked in here from elsewhere",
       [](RecordingRunner& runner, const TempDir& dir, ServiceConfig&) {
         std::filesystem::create_directory(dir / "opt");
         writeFile(dir / "opt/web.service", "linked\n");
         std::filesystem::create_symlink(dir / "opt/web.service", dir / "web.service");
         runner.setUnit("web.service",
                        {{"LoadState", "loaded"}, {"FragmentPath", dir / "opt/web.service"}});
       },
       std::nullopt, ""},
      {"a user given by UID",
       [](RecordingRunner&, const TempDir&, ServiceConfig& conf) { conf.User = "0"; }, std::nullopt,
       ""},
      {"no user: root",
       [](RecordingRunner&, const TempDir&, ServiceConfig& conf) { conf.User = ""; }, std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    ServiceConfig conf = webConfig();
    c.setup(runner, dir, conf);
    const Lines before = folderNames(dir.path());
    const std::string oldText = readFile(dir / "web.service");

    const CreateOutcome outcome = createSystemdService(conf, dir.path(), runner);

    if (!c.reason) {
      EXPECT_EQ(outcome.kind, CreateKind::Started) << c.description << ": " << describe(outcome);
      continue;
    }
    ASSERT_EQ(outcome.kind, CreateKind::Refused) << c.description << ": " << describe(outcome);
    EXPECT_EQ(outcome.refusal->reason, *c.reason) << c.description;
    std::string detail = c.detail;
    if (const auto at = detail.find("DIR"); at != std::string::npos) {
      detail.replace(at, 3, dir.path());
    }
    EXPECT_EQ(outcome.refusal->detail, detail) << c.description;
    if (*c.reason == Reason::Field) {
      EXPECT_EQ(outcome.refusal->field,
                (ConfigRefusal{ConfigField::User, ConfigProblem::UnknownUser}));
    }
    EXPECT_TRUE(runner.calls().empty()) << c.description;
    EXPECT_EQ(folderNames(dir.path()), before) << c.description;
    EXPECT_EQ(readFile(dir / "web.service"), oldText) << c.description;
  }
}

TEST(CreateSystemdService, ARefusedConfigWritesNothingAndRunsNothing) {
  RecordingRunner runner;
  TempDir dir;
  ServiceConfig conf = webConfig();
  conf.Command = "/bin/sleep 1000 \\";

  const CreateOutcome outcome = createSystemdService(conf, dir.path(), runner);

  ASSERT_EQ(outcome.kind, CreateKind::Refused);
  EXPECT_EQ(outcome.refusal->reason, CreateRefusal::Reason::Field);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(runner.queries().empty());
  EXPECT_TRUE(folderNames(dir.path()).empty());
}

}  // namespace
}  // namespace unit

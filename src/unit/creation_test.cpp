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

// A failed enable shows in what systemd says afterwards; a failed start is the creation's end,
// the file written and enabled; a failed reload puts the previous entry back (here: none, so the
// new file goes) and ends it in red, nothing enabled or started.
TEST(CreateSystemdService, EachFailedCallEndsAsWhatItLeft) {
  struct Case {
    int reload, enable, start;
    CreateKind kind;
    std::string error;
    bool written;
    Lines calls;
  };
  const Lines putBack = {"systemctl <daemon-reload>", "systemctl <daemon-reload>"};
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

// A deletion of an alias cut off before its reload leaves systemd resolving the name through a
// link that is gone: the creation reloads systemd first instead of refusing the name.
TEST(CreateSystemdService, ANameResolvedThroughALinkThatIsGoneIsReloadedAwayFirst) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "real.service", "real\n");
  runner.setUnit("web.service", {{"Id", "real.service"},
                                 {"LoadState", "loaded"},
                                 {"ActiveState", "active"},
                                 {"FragmentPath", dir / "real.service"}});
  // As systemd does: after the reload the name is its own again, unknown.
  runner.onCall([&runner](const std::vector<std::string>& args) {
    if (args.front() == "daemon-reload") {
      runner.setUnit("web.service", {{"Id", "web.service"},
                                     {"LoadState", "not-found"},
                                     {"ActiveState", "inactive"},
                                     {"FragmentPath", ""}});
    }
  });

  const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);

  EXPECT_EQ(outcome.kind, CreateKind::Started) << describe(outcome);
  ASSERT_FALSE(runner.calls().empty());
  EXPECT_EQ(runner.calls().front(), "systemctl <daemon-reload>");
  EXPECT_EQ(readFile(dir / "real.service"), "real\n");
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

TEST(CreateSystemdService, RefusesBeforeWritingWhatWouldReachWhatTheUserDidNotChoose) {
  using Reason = CreateRefusal::Reason;
  struct Case {
    const char* description;
    // Given the unit folder DIR/etc, with DIR/lib beside it in systemd's search path.
    std::function<void(RecordingRunner&, const TempDir&, ServiceConfig&, ListedEntries&)> setup;
    Reason reason;
    std::string detail;  // with DIR for the folder
  };
  const Case cases[] = {
      {"a name enable passes over",
       [](RecordingRunner&, const TempDir&, ServiceConfig& conf, ListedEntries&) {
         conf.Name = ".web.service";
       },
       Reason::Field, ""},
      {"a systemd that does not answer",
       [](RecordingRunner& runner, const TempDir&, ServiceConfig&, ListedEntries&) {
         runner.setUnanswering();
       },
       Reason::NoAnswer, "no answer within 3000ms"},
      {"a file created after the list was read",
       [](RecordingRunner&, const TempDir& dir, ServiceConfig&, ListedEntries&) {
         writeFile(dir / "etc/web.service", "theirs\n");
       },
       Reason::AppearedSinceListed, ""},
      {"a listed file changed since",
       [](RecordingRunner&, const TempDir& dir, ServiceConfig&, ListedEntries& listed) {
         writeFile(dir / "etc/web.service", "listed\n");
         listed = fixtures::listedAfterChanges(dir / "etc", {"web.service"});
         writeFile(dir / "etc/web.service", "listed, and changed since\n");
       },
       Reason::ChangedSinceListed, ""},
      {"a packaged unit under a mask here",
       [](RecordingRunner& runner, const TempDir& dir, ServiceConfig&, ListedEntries& listed) {
         writeFile(dir / "lib/web.service", "packaged\n");
         std::filesystem::create_symlink("/dev/null", dir / "etc/web.service");
         listed = fixtures::listedAfterChanges(dir / "etc", {"web.service"});
         runner.setUnit("web.service",
                        {{"LoadState", "masked"}, {"FragmentPath", dir / "etc/web.service"}});
       },
       Reason::NameInUse, "DIR/lib/web.service"},
      {"a packaged unit under an edited copy here",
       [](RecordingRunner& runner, const TempDir& dir, ServiceConfig&, ListedEntries& listed) {
         writeFile(dir / "lib/web.service", "packaged\n");
         writeFile(dir / "etc/web.service", "packaged, edited\n");
         listed = fixtures::listedAfterChanges(dir / "etc", {"web.service"});
         runner.setUnit("web.service",
                        {{"LoadState", "loaded"}, {"FragmentPath", dir / "etc/web.service"}});
       },
       Reason::NameInUse, "DIR/lib/web.service"},
      {"a running unit that conflicts with it",
       [](RecordingRunner& runner, const TempDir&, ServiceConfig&, ListedEntries&) {
         runner.setUnit("web.service", {{"ConflictedBy", "ntp.service partner.service"}});
         runner.setUnit("partner.service", {{"ActiveState", "active"}});
       },
       Reason::ConflictsWithRunning, "partner.service"},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    std::filesystem::create_directories(dir / "etc");
    std::filesystem::create_directories(dir / "lib");
    runner.setManager({{"UnitPath", dir / "etc" + " " + dir / "lib"}});
    ServiceConfig conf = webConfig();
    ListedEntries listed;
    c.setup(runner, dir, conf, listed);
    const Lines before = folderNames(dir / "etc");
    const std::string oldText = readFile(dir / "etc/web.service");

    const CreateOutcome outcome = createSystemdService(conf, dir / "etc", runner, &listed);

    ASSERT_EQ(outcome.kind, CreateKind::Refused) << c.description << ": " << describe(outcome);
    EXPECT_EQ(outcome.refusal->reason, c.reason) << c.description;
    std::string detail = c.detail;
    if (const auto at = detail.find("DIR"); at != std::string::npos) {
      detail.replace(at, 3, dir.path());
    }
    EXPECT_EQ(outcome.refusal->detail, detail) << c.description;
    EXPECT_TRUE(runner.calls().empty()) << c.description;
    EXPECT_EQ(folderNames(dir / "etc"), before) << c.description;
    EXPECT_EQ(readFile(dir / "etc/web.service"), oldText) << c.description;
  }
}

TEST(CreateSystemdService, AUserOfSystemdsDynamicRangeIsRefused) {
  TempDir dir;
  writeFile(dir / "passwd",
            "root:x:0:0:root:/root:/bin/sh\n"
            "tolvanedyn:x:61190:61190:Dynamic User:/:/usr/sbin/nologin\n"
            "tolvanelast:x:65520:65520::/:/usr/sbin/nologin\n");
  std::filesystem::create_directories(dir / "units");
  // The system's user database, as the C library reads it, is this file for the child alone.
  const std::string result = fixtures::inPrivateMountNamespace([&] {
    if (mount((dir / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      return std::string("SKIP bind mount over /etc/passwd: ") + std::strerror(errno);
    }
    std::string problems;
    for (const char* user : {"tolvanedyn", "61190", "tolvanelast"}) {
      RecordingRunner runner;
      ServiceConfig conf = webConfig();
      conf.User = user;
      const CreateOutcome outcome = createSystemdService(conf, (dir / "units"), runner);
      const bool dynamic =
          outcome.refusal && outcome.refusal->field.problem == ConfigProblem::DynamicUser;
      problems += std::string(user) + (dynamic ? " dynamic" : " not dynamic") +
                  (runner.calls().empty() ? "" : " and ran") + "\n";
    }
    return problems;
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "tolvanedyn dynamic\n61190 dynamic\ntolvanelast not dynamic and ran\n");
}

TEST(CreateSystemdService, ADropInThatChangesTheFileIsRefusedAndTheFolderPutBack) {
  using Reason = CreateRefusal::Reason;
  struct Case {
    const char* description;
    bool existing;  // a listed web.service was there, inactive
    RecordingRunner::Properties dropIn;
    std::optional<Reason> reason;  // nothing: not refused
    std::string setting;
    // What the drop-in file says; the properties above are what systemd made of the unit.
    const char* text = "[Service]\nMemoryMax=1G\nCPUWeight=50\n";
  };
  const Case cases[] = {
      {"a new unit whose drop-in sets another user",
       false,
       {{"User", "nobody"}},
       Reason::DropInChanges,
       "User"},
      {"a file replaced whose drop-in sets another user",
       true,
       {{"User", "nobody"}},
       Reason::DropInChanges,
       "User"},
      {"a drop-in giving a second command",
       false,
       {{"LoadState", "bad-setting"}},
       Reason::DropInChanges,
       ""},
      {"a drop-in that conflicts with a running unit",
       true,
       {{"Conflicts", "shutdown.target partner.service"}},
       Reason::ConflictsWithRunning,
       ""},
      {"a drop-in that only sets a limit", false, {}, std::nullopt, ""},
      // Judged by what it sets, before what systemd shows is compared.
      {"a drop-in that sets a setting off the list",
       false,
       {},
       Reason::DropInChanges,
       "RemainAfterExit",
       "[Service]\nMemoryMax=1G\nRemainAfterExit=yes\n"},
      {"a re-created file whose drop-in cannot be parsed",
       true,
       {},
       Reason::DropInChanges,
       "",
       "[Service]\nMemoryMax=1G\nUser\n"},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    TempDir dir;
    std::filesystem::create_directories(dir / "etc/web.service.d");
    const std::string dropIn = dir / "etc/web.service.d/override.conf";
    writeFile(dropIn, c.text);
    const std::string path = dir / "etc/web.service";
    if (c.existing) writeFile(path, "the previous file\n");
    struct stat previous {};
    (void)lstat(path.c_str(), &previous);
    const ListedEntries listed = fixtures::listedAfterChanges(dir / "etc", {"web.service"});
    runner.setUnit("partner.service", {{"ActiveState", "active"}});
    // Each reload loads what the folder holds then.
    runner.onCall([&](const std::vector<std::string>& args) {
      if (args.front() != "daemon-reload") return;
      RecordingRunner::Properties now = webAsAssembled();
      if (readFile(path) != renderUnitFile(webConfig())) now["LoadState"] = "loaded-other";
      now["DropInPaths"] = dropIn;
      for (const auto& [key, value] : c.dropIn) now[key] = value;
      runner.setUnit("web.service", now);
    });

    const CreateOutcome outcome = createSystemdService(webConfig(), dir / "etc", runner, &listed);

    if (!c.reason) {
      EXPECT_EQ(outcome.kind, CreateKind::Started) << c.description << ": " << describe(outcome);
      EXPECT_EQ(runner.calls(), createCalls) << c.description;
      continue;
    }
    ASSERT_EQ(outcome.kind, CreateKind::Refused) << c.description << ": " << describe(outcome);
    EXPECT_EQ(outcome.refusal->reason, *c.reason) << c.description;
    if (c.reason == Reason::DropInChanges) {
      EXPECT_EQ(outcome.refusal->detail, dropIn) << c.description;
      EXPECT_EQ(outcome.refusal->setting, c.setting) << c.description;
    } else {
      EXPECT_EQ(outcome.refusal->detail, "partner.service") << c.description;
    }
    EXPECT_TRUE(outcome.reloadApplied.empty()) << c.description;
    // Loaded to be seen, then put back and loaded again; nothing enabled or started.
    EXPECT_EQ(runner.calls(), (Lines{"systemctl <daemon-reload>", "systemctl <daemon-reload>"}))
        << c.description;
    EXPECT_EQ(folderNames(dir / "etc"),
              c.existing ? (Lines{"web.service", "web.service.d"}) : Lines{"web.service.d"})
        << c.description;
    if (c.existing) {
      struct stat now {};
      ASSERT_EQ(lstat(path.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, previous.st_ino) << c.description << ": the same file is back";
      EXPECT_EQ(readFile(path), "the previous file\n") << c.description;
    }
  }
}

TEST(CreateSystemdService, SaysWhatTheReloadAppliedAndWhetherTheUnitIsEnabled) {
  RecordingRunner runner;
  TempDir dir;
  runner.setPendingReload(
      "Id=web7.service\nNeedDaemonReload=yes\n\nId=ok.service\nNeedDaemonReload=no\n\n"
      "Id=app.socket\nNeedDaemonReload=yes\n");
  runner.setUnit("web7.service", {{"LoadState", "bad-setting"}});
  runner.setUnit("app.socket", {{"LoadState", "loaded"}});

  const CreateOutcome applied = createSystemdService(webConfig(), dir.path(), runner);

  EXPECT_EQ(applied.kind, CreateKind::Started) << describe(applied);
  EXPECT_EQ(applied.reloadApplied, (Lines{"app.socket", "web7.service"}));
  EXPECT_EQ(applied.brokenByReload, Lines{"web7.service"});
  EXPECT_EQ(applied.notEnabled, "");
  // The pending units are asked about before the file is written, not after.
  const Lines& queries = runner.queries();
  EXPECT_NE(std::find(queries.begin(), queries.end(),
                      "systemctl <show> <--property=Id,NeedDaemonReload> "
                      "<--state=active,activating,reloading> "
                      "<--type=service,socket,timer,path> <--> <*>"),
            queries.end());

  // An enable that enabled nothing is said, and the unit still starts.
  RecordingRunner ignored;
  TempDir other;
  ignored.failWith("enable", 1);
  ignored.setUnit("web.service", {{"UnitFileState", "disabled"}});
  const CreateOutcome notEnabled = createSystemdService(webConfig(), other.path(), ignored);
  EXPECT_EQ(notEnabled.kind, CreateKind::Started) << describe(notEnabled);
  EXPECT_EQ(notEnabled.notEnabled, "disabled");
  EXPECT_TRUE(notEnabled.reloadApplied.empty());

  // A drop-in refuses the creation after the reload: what the reloads applied is said as well.
  RecordingRunner refusing;
  TempDir third;
  refusing.setPendingReload("Id=web7.service\nNeedDaemonReload=yes\n");
  refusing.setUnit("web7.service", {{"LoadState", "bad-setting"}});
  RecordingRunner::Properties dropIn = webAsAssembled();
  dropIn["DropInPaths"] = third / "web.service.d/user.conf";
  dropIn["User"] = "nobody";
  refusing.onCall([&](const std::vector<std::string>& args) {
    if (args.front() == "daemon-reload") refusing.setUnit("web.service", dropIn);
  });
  const CreateOutcome refused = createSystemdService(webConfig(), third.path(), refusing);
  ASSERT_EQ(refused.kind, CreateKind::Refused) << describe(refused);
  EXPECT_EQ(refused.refusal->reason, CreateRefusal::Reason::DropInChanges);
  EXPECT_EQ(refused.reloadApplied, Lines{"web7.service"});
  EXPECT_EQ(refused.brokenByReload, Lines{"web7.service"});
  EXPECT_TRUE(folderNames(third.path()).empty());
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

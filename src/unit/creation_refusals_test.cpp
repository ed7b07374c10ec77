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

#include "unit/creation.h"
#include "unit/listed_entries.h"
#include "unit/unit_file.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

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

/// A creation in a fresh folder after `setup`: refused with `reason` and `detail` (DIR for the
/// folder), nothing run and nothing changed; or, without a reason, started.
struct NotNewCase {
  const char* description;
  std::function<void(RecordingRunner&, const TempDir&, ServiceConfig&)> setup;
  std::optional<CreateRefusal::Reason> reason;  // nothing: not refused
  std::string detail;                           // with DIR for the folder
};

void expectCreation(const NotNewCase& c) {
  using Reason = CreateRefusal::Reason;
  RecordingRunner runner;
  TempDir dir;
  ServiceConfig conf = webConfig();
  c.setup(runner, dir, conf);
  const Lines before = folderNames(dir.path());
  const std::string oldText = readFile(dir / "web.service");

  const CreateOutcome outcome = createSystemdService(conf, dir.path(), runner);

  if (!c.reason) {
    EXPECT_EQ(outcome.kind, CreateKind::Started) << c.description << ": " << describe(outcome);
    return;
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

/// A creation in DIR/etc, with DIR/lib beside it in systemd's search path, after `setup`:
/// refused with `reason` and `detail` (DIR for the folder) before anything is written or run.
struct ReachCase {
  const char* description;
  std::function<void(RecordingRunner&, const TempDir&, ServiceConfig&, ListedEntries&)> setup;
  CreateRefusal::Reason reason;
  std::string detail;  // with DIR for the folder
};

void expectRefusedBeforeWriting(const ReachCase& c) {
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

TEST(CreateSystemdService, RefusesWhatIsNotNewOrCouldNotRunAndChangesNothing) {
  using Reason = CreateRefusal::Reason;
  using Case = NotNewCase;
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
  };
  for (const Case& c : cases) expectCreation(c);
}

// The entry here that the new file replaces, and users systemd takes: no refusal.
TEST(CreateSystemdService, ItsOwnEntryHereAndAKnownUserAreNoRefusal) {
  using Case = NotNewCase;
  const Case cases[] = {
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
  for (const Case& c : cases) expectCreation(c);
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
  using Case = ReachCase;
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
  for (const Case& c : cases) expectRefusedBeforeWriting(c);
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

}  // namespace
}  // namespace unit

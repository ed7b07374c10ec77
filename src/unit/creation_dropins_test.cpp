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
#include "unit/creation_plan.h"
#include "unit/drop_in_settings.h"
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

/// A creation over a drop-in folder of the unit: refused with `reason` (and the drop-in and
/// `setting`, or the conflicting unit), the previous file put back and loaded again; or, without
/// a reason, started.
struct DropInCase {
  const char* description;
  bool existing;  // a listed web.service was there, inactive
  RecordingRunner::Properties dropIn;
  std::optional<CreateRefusal::Reason> reason;  // nothing: not refused
  std::string setting;
  // What the drop-in file says; the properties above are what systemd made of the unit.
  const char* text = "[Service]\nMemoryMax=1G\nCPUWeight=50\n";
};

void expectDropInJudged(const DropInCase& c) {
  using Reason = CreateRefusal::Reason;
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
    return;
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
  // A setting off the list in the unit's own drop-in folder (which enable reads too) refuses
  // before the enable: the file goes again, never loaded. Else the unit is enabled and loaded to
  // be seen, then its links go, the previous file is put back and loaded again; nothing started.
  const Lines judgedBeforeEnable{};
  const Lines loadedToBeSeen{"systemctl <enable> <web.service> <--no-reload>",
                             "systemctl <daemon-reload>", "systemctl <daemon-reload>"};
  EXPECT_EQ(runner.calls(), judgeDropInText(dropIn, c.text) ? judgedBeforeEnable : loadedToBeSeen)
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

TEST(CreateSystemdService, ADropInThatChangesTheFileIsRefusedAndTheFolderPutBack) {
  using Reason = CreateRefusal::Reason;
  using Case = DropInCase;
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
      // enable reads the unit's own drop-ins too: what their [Install] adds would be enabled.
      {"a drop-in that gives the unit another name",
       false,
       {},
       Reason::DropInChanges,
       "Alias",
       "[Install]\nAlias=other.service\n"},
      {"a re-created file whose drop-in cannot be parsed",
       true,
       {},
       Reason::DropInChanges,
       "",
       "[Service]\nMemoryMax=1G\nUser\n"},
  };
  for (const Case& c : cases) expectDropInJudged(c);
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
  // The pending units are asked about before the file is written, not after, with the name.
  const Lines& queries = runner.queries();
  EXPECT_NE(std::find(queries.begin(), queries.end(),
                      "systemctl <show> <--property=" + std::string(knownProperties) +
                          ",NeedDaemonReload> <--state=active,activating,reloading> "
                          "<--type=service,socket,timer,path> <--> <web.service> <*>"),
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

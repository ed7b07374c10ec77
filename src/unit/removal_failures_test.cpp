// Deleting a service when something fails on the way: a question that cannot be answered, an
// entry another session removed, a systemctl that cannot run, an interrupt during a call.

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

#include "unit/removal.h"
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
  process::ProcessRunner runner;

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  ASSERT_TRUE(outcome.refusal);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::NoSystemctl);
  EXPECT_NE(outcome.refusal->detail.find("exec format error"), std::string::npos)
      << outcome.refusal->detail;
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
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
    struct InterruptAt : process::CallWatcher {
      explicit InterruptAt(std::string at) : verb(std::move(at)) {}
      void starting(const std::vector<std::string>& argv) override { started.push_back(argv); }
      bool interruptRequested() override { return !started.empty() && started.back()[1] == verb; }
      void settling(std::string_view) override {}
      std::string verb;
      std::vector<std::vector<std::string>> started;
    } watcher(interruptAt);
    process::ProcessRunner runner(&watcher);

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
    struct InterruptWhenAsked : process::CallWatcher {
      explicit InterruptWhenAsked(std::string file) : requestFile(std::move(file)) {}
      void starting(const std::vector<std::string>&) override {}
      bool interruptRequested() override { return std::filesystem::exists(requestFile); }
      void settling(std::string_view) override {}
      std::string requestFile;
    } watcher(request);
    process::ProcessRunner runner(&watcher);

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
  struct InterruptAtOnce : process::CallWatcher {
    void starting(const std::vector<std::string>&) override {}
    bool interruptRequested() override { return true; }
    void settling(std::string_view) override {}
  } watcher;
  process::ProcessRunner runner(&watcher);
  EXPECT_TRUE(removeSystemdService("web.service", dir.path(), runner).interrupted());
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
}

}  // namespace
}  // namespace unit

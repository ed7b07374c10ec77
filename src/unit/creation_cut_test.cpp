// A creation cut at each of its calls, another session meanwhile, another writer meanwhile: the
// previous entry is never lost, and the next action on the unit takes over what a cut left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "unit/creation.h"
#include "unit/file_replace.h"
#include "unit/folder_lock.h"
#include "unit/listed_entries.h"
#include "unit/removal.h"
#include "unit/unit_file.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::folderNames;
using fixtures::readFile;
using fixtures::RecordingRunner;
using fixtures::TempDir;
using fixtures::webAsAssembled;
using fixtures::webConfig;
using fixtures::writeFile;
using Lines = std::vector<std::string>;
using CreateKind = CreateOutcome::Kind;
using Reason = CreateRefusal::Reason;

const std::string previousText = "the previous file\n";

/// A unit folder where web.service is a file of the user's (or, for a fresh creation, nothing)
/// and a drop-in for every service sets another user: a creation from webConfig() is refused
/// once systemd has assembled it. The drop-in is one that enable does not read (service.d), so
/// that the refusal comes after the enable and the reload.
struct RefusedRecreation {
  explicit RefusedRecreation(bool withPrevious) : hasPrevious(withPrevious) {
    std::filesystem::create_directories(folder + "/service.d");
    writeFile(dropIn, "[Service]\nUser=nobody\n");
    if (!hasPrevious) return;
    writeFile(path, previousText);
    struct stat entry {};
    (void)lstat(path.c_str(), &entry);
    previousInode = entry.st_ino;
  }

  bool hasPrevious;
  TempDir dir;
  std::string folder = dir / "etc";
  std::string path = folder + "/web.service";
  std::string dropIn = folder + "/service.d/override.conf";
  std::string link = folder + "/multi-user.target.wants/web.service";
  ino_t previousInode = 0;

  /// Each reload of `runner` loads what the folder holds then, the drop-in with it; an enable
  /// makes the link of the file's WantedBy=, as systemctl does.
  void loadOnReload(RecordingRunner& runner) const {
    runner.onCall([&runner, this](const std::vector<std::string>& args) {
      if (args.front() == "enable") {
        std::filesystem::create_directories(folder + "/multi-user.target.wants");
        std::filesystem::create_symlink(path, link);
      }
      if (args.front() != "daemon-reload") return;
      RecordingRunner::Properties now = webAsAssembled();
      if (readFile(path) != renderUnitFile(webConfig())) now["LoadState"] = "loaded-other";
      now["FragmentPath"] = path;
      now["DropInPaths"] = dropIn;
      now["User"] = "nobody";
      runner.setUnit("web.service", now);
    });
  }

  ino_t inode() const {
    struct stat entry {};
    return lstat(path.c_str(), &entry) == 0 ? entry.st_ino : 0;
  }
  bool linked() const {
    struct stat entry {};
    return lstat(link.c_str(), &entry) == 0;
  }
  /// What the folder holds but the folder of links, which enable makes and leaves.
  Lines names() const {
    Lines names = folderNames(folder);
    std::erase(names, "multi-user.target.wants");
    return names;
  }
};

// Cut at every call and question in turn (a Ctrl-C, SIGTERM or a hang-up reaches the creation
// as an interrupted call): nothing after the cut runs; the previous file is under its name, or
// kept beside the new one until the next session, and the links the enable made are noted; the
// next session removes them and puts the previous file back first, then refuses as the whole
// creation would have. A fresh creation's cut leaves the new file, which the next creation
// finds as the entry there: it is left as found, its links gone.
TEST(CreationCut, ARefusedCreationCutAtEachCallLeavesThePreviousStateForTheNextSession) {
  for (const bool hasPrevious : {true, false}) {
    int cutsAfterTheWrite = 0;
    int cutsAfterTheEnable = 0;
    for (int step = 0;; ++step) {
      SCOPED_TRACE(std::string(hasPrevious ? "re-creation" : "fresh creation") + " cut at call " +
                   std::to_string(step));
      RefusedRecreation folder(hasPrevious);
      RecordingRunner runner;
      folder.loadOnReload(runner);
      runner.interruptAt(step);
      const ListedEntries listed =
          fixtures::listedAfterChanges(folder.folder, hasPrevious ? Lines{"web.service"} : Lines{});

      const CreateOutcome cut = createSystemdService(webConfig(), folder.folder, runner, &listed);
      if (runner.steps() <= step) {
        // Every call ran: the whole creation, refused and put back.
        EXPECT_EQ(cut.kind, CreateKind::Refused);
        EXPECT_GE(step, 6);
        EXPECT_FALSE(folder.linked());
        break;
      }
      ASSERT_EQ(cut.kind, CreateKind::Interrupted);
      // Nothing after the interrupted call ran.
      EXPECT_EQ(runner.steps(), step + 1);
      const bool written = std::filesystem::exists(folder.path) &&
                           readFile(folder.path) == renderUnitFile(webConfig());
      const bool enabled = folder.linked();
      EXPECT_EQ(cut.previousKept, written && hasPrevious);
      EXPECT_EQ(cut.enableNoted, written);
      Lines names = {"service.d"};
      if (written) {
        ++cutsAfterTheWrite;
        if (enabled) ++cutsAfterTheEnable;
        names = {".web.service.tolvane-links", "service.d", "web.service"};
        if (hasPrevious) {
          names.insert(names.begin() + 1, ".web.service.tolvane-old");
          EXPECT_EQ(readFile(folder.folder + "/.web.service.tolvane-old"), previousText);
        }
      } else if (hasPrevious) {
        EXPECT_EQ(folder.inode(), folder.previousInode);
        names.push_back("web.service");
      }
      EXPECT_EQ(folder.names(), names);

      // The next session lists the folder and creates the unit again.
      RecordingRunner next;
      folder.loadOnReload(next);
      const ListedEntries relisted = fixtures::listedAfterChanges(
          folder.folder, hasPrevious || written ? Lines{"web.service"} : Lines{});
      const CreateOutcome again = createSystemdService(webConfig(), folder.folder, next, &relisted);
      ASSERT_EQ(again.kind, CreateKind::Refused);
      EXPECT_EQ(again.refusal->reason, Reason::DropInChanges);
      EXPECT_EQ(again.restoredPrevious, written && hasPrevious);
      EXPECT_EQ(again.undidEnable, enabled);
      if (written && (hasPrevious || enabled)) {
        EXPECT_EQ(next.calls().front(), "systemctl <daemon-reload>");
      }
      EXPECT_FALSE(folder.linked());
      if (hasPrevious) {
        EXPECT_EQ(readFile(folder.path), previousText);
        EXPECT_EQ(folder.inode(), folder.previousInode) << "the very file is back";
        EXPECT_EQ(folder.names(), (Lines{"service.d", "web.service"}));
      } else {
        // The cut's file, never accepted, is the entry the next creation found: it stays.
        EXPECT_EQ(folder.names(),
                  written ? (Lines{"service.d", "web.service"}) : Lines{"service.d"});
      }
    }
    // During the enable, the reload that loads the new file, and while systemd is asked what it
    // assembled; the last two after the enable made its link.
    EXPECT_EQ(cutsAfterTheWrite, 3);
    EXPECT_EQ(cutsAfterTheEnable, 2);
  }
}

// The question of the running units with pending edits (asked with the name) comes before the
// write: a cut there writes nothing.
TEST(CreationCut, ACutDuringThePendingReloadQuestionWritesNothing) {
  TempDir dir;
  RecordingRunner runner;
  // The probe (with the search path), then the name with the pending reloads.
  runner.interruptAt(1);
  const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
  ASSERT_EQ(outcome.kind, CreateKind::Interrupted);
  EXPECT_TRUE(outcome.done.empty());
  EXPECT_EQ(runner.queries().back().find("<*>") != std::string::npos, true)
      << runner.queries().back();
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(folderNames(dir.path()).empty());
}

// A deletion after a cut creation deletes the user's unit: the previous file is put back and
// systemd reloaded before anything else, then the entry goes with the rest.
TEST(CreationCut, ADeletionAfterACutPutsThePreviousFileBackFirst) {
  TempDir dir;
  const std::string path = dir / "web.service";
  writeFile(path, previousText);
  {
    PreviousEntry previous(path);
    ASSERT_FALSE(previous.error());
    ASSERT_FALSE(replaceFile(path, renderUnitFile(webConfig())));
    // Cut here: the kept name stays.
  }
  writeFile(dir / ".web.service.tolvane-new", "a write cut before its rename\n");
  RecordingRunner runner;
  runner.setUnit("web.service", {{"LoadState", "loaded"}, {"FragmentPath", path}});

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  EXPECT_TRUE(outcome.restoredPrevious);
  ASSERT_FALSE(runner.calls().empty());
  EXPECT_EQ(runner.calls().front(), "systemctl <daemon-reload>");
  EXPECT_EQ(outcome.kind, RemoveOutcome::Kind::Removed)
      << (outcome.error ? outcome.error->text : "");
  EXPECT_TRUE(folderNames(dir.path()).empty());
}

// While another session acts on the folder, creating and deleting are refused before anything
// is asked or changed.
TEST(CreationCut, AnotherSessionActingOnTheFolderRefusesBeforeAnything) {
  TempDir dir;
  writeFile(dir / "web.service", previousText);
  const FolderLock other(dir.path());
  ASSERT_FALSE(other.busy());
  EXPECT_TRUE(FolderLock(dir.path()).busy());

  RecordingRunner runner;
  const CreateOutcome created = createSystemdService(webConfig(), dir.path(), runner);
  ASSERT_EQ(created.kind, CreateKind::Refused);
  EXPECT_EQ(created.refusal->reason, Reason::AnotherSessionActing);
  const RemoveOutcome removed = removeSystemdService("web.service", dir.path(), runner);
  ASSERT_EQ(removed.kind, RemoveOutcome::Kind::Refused);
  EXPECT_EQ(removed.refusal->reason, RemoveRefusal::Reason::AnotherSessionActing);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(runner.queries().empty());
  EXPECT_EQ(readFile(dir / "web.service"), previousText);
}

// Another writer between the check against the list and the write: its entry stays as it is.
TEST(CreationCut, AnEntryAnotherWriterMadeOrChangedAfterTheCheckIsLeftAlone) {
  struct Case {
    const char* what;
    bool existing;            // a listed web.service was there
    const char* otherWrites;  // what the other writer puts there during the questions
    Reason reason;
  };
  const Case cases[] = {
      {.what = "a file where none was",
       .existing = false,
       .otherWrites = "another writer's\n",
       .reason = Reason::AppearedSinceListed},
      {.what = "the listed file rewritten",
       .existing = true,
       .otherWrites = "another writer's\n",
       .reason = Reason::ChangedSinceListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "web.service";
    if (c.existing) writeFile(path, previousText);
    const ListedEntries listed =
        fixtures::listedAfterChanges(dir.path(), c.existing ? Lines{"web.service"} : Lines{});
    RecordingRunner runner;
    // The other writer acts while systemd is asked which running units have pending edits.
    runner.setPendingReload("");
    bool wrote = false;
    const auto other = [&] {
      if (wrote) return;
      wrote = true;
      const std::string theirs = dir / ".theirs";
      writeFile(theirs, c.otherWrites);
      std::filesystem::rename(theirs, path);
    };
    runner.onQuery([&](const std::vector<std::string>& args) {
      if (args.size() > 1 && args.back() == "*") other();
    });

    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner, &listed);

    ASSERT_TRUE(wrote);
    ASSERT_EQ(outcome.kind, CreateKind::Refused);
    EXPECT_EQ(outcome.refusal->reason, c.reason);
    EXPECT_EQ(readFile(path), c.otherWrites);
    EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
    EXPECT_TRUE(runner.calls().empty());
  }
}

}  // namespace
}  // namespace unit

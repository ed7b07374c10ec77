#include "unit/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unit/creation.h"
#include "unit/file_replace.h"
#include "unit/listed_entries.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::folderNames;
using fixtures::inPrivateMountNamespace;
using fixtures::readFile;
using fixtures::RecordingRunner;
using fixtures::ScopedUmask;
using fixtures::StandInTools;
using fixtures::TempDir;
using fixtures::webConfig;
using fixtures::withReadOnlyFolder;
using fixtures::writeFile;
using Lines = std::vector<std::string>;
using CreateKind = CreateOutcome::Kind;

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

TEST(ReplaceFile, NewFileGets0644LessTheUmask) {
  for (const auto& [mask, mode] : {std::pair{0022, 0644}, {0027, 0640}, {0077, 0600}, {0, 0644}}) {
    TempDir dir;
    {
      const ScopedUmask scoped(mask);
      ASSERT_EQ(replaceFile(dir / "web.service", renderUnitFile(webConfig())), std::nullopt);
    }
    struct stat info {};
    ASSERT_EQ(lstat((dir / "web.service").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(mode)) << "umask " << std::oct << mask;
  }
}

TEST(ReplaceFile, OverwritesAnExistingFileKeepingItsModeAndOwner) {
  TempDir dir;
  const std::string path = dir / "web.service";
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0600, 0640, 0755}) {
    writeFile(path, "[Unit]\nDescription=old and much longer than the new text will be ...........",
              mode);
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
    }

    ASSERT_EQ(replaceFile(path, renderUnitFile(webConfig())), std::nullopt);

    EXPECT_EQ(readFile(path), renderUnitFile(webConfig()));
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 2345u);
    }
  }
}

// A masked unit links to /dev/null and a unit may be linked in from a vendor folder; writing
// through the link would change the vendor's file (or go nowhere).
TEST(ReplaceFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir vendor;
  writeFile(vendor / "web.service", "vendor text\n", 0444);
  for (const std::string& target :
       {vendor / "web.service", std::string("/dev/null"), vendor / "missing.service"}) {
    TempDir dir;
    std::filesystem::create_symlink(target, dir / "web.service");
    const ScopedUmask mask(022);

    ASSERT_EQ(replaceFile(dir / "web.service", renderUnitFile(webConfig())), std::nullopt)
        << target;

    struct stat info {};
    ASSERT_EQ(lstat((dir / "web.service").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << target;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << target;
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig())) << target;
  }
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor text\n");
  EXPECT_FALSE(std::filesystem::exists(vendor / "missing.service"));
}

TEST(ReplaceFile, FailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  writeFile(dir / "plain", "");
  std::filesystem::create_directory(dir / "empty-dir");
  std::filesystem::create_directory(dir / "empty-dir/web.service");
  std::filesystem::create_directory(dir / "full-dir");
  std::filesystem::create_directory(dir / "full-dir/web.service");
  writeFile(dir / "full-dir/web.service/inside", "");
  struct Case {
    std::string directory;
    std::string error;
  };
  const Case cases[] = {
      {.directory = dir / "plain",
       .error = "open " + (dir / "plain/web.service") + ": not a directory"},
      {.directory = dir / "missing",
       .error = "open " + (dir / "missing/web.service") + ": no such file or directory"},
      {.directory = dir / "empty-dir",
       .error = "open " + (dir / "empty-dir/web.service") + ": is a directory"},
      {.directory = dir / "full-dir",
       .error = "open " + (dir / "full-dir/web.service") + ": is a directory"},
  };
  for (const Case& c : cases) {
    const MaybeError error = replaceFile(c.directory + "/web.service", "text\n");
    ASSERT_TRUE(error) << c.directory;
    EXPECT_EQ(error->text, c.error);
  }
  EXPECT_EQ(folderNames(dir / "empty-dir"), Lines{"web.service"});
  EXPECT_EQ(folderNames(dir / "full-dir"), Lines{"web.service"});
  EXPECT_EQ(folderNames(dir / "full-dir/web.service"), Lines{"inside"});
}

// A directory of the unit's name is named as what it is, before anything runs; a folder that
// cannot be written to fails the write, and nothing runs after it.
TEST(CreateSystemdService, ADirectoryInTheWayOrAFailedWriteRunsNothing) {
  TempDir dir;
  writeFile(dir / "plain", "");
  std::filesystem::create_directory(dir / "full-dir");
  std::filesystem::create_directory(dir / "full-dir/web.service");
  writeFile(dir / "full-dir/web.service/inside", "");
  RecordingRunner runner;
  const CreateOutcome inTheWay = createSystemdService(webConfig(), dir / "full-dir", runner);
  ASSERT_TRUE(inTheWay.refusal);
  EXPECT_EQ(inTheWay.refusal->reason, CreateRefusal::Reason::DirectoryInTheWay);
  EXPECT_EQ(folderNames(dir / "full-dir/web.service"), Lines{"inside"});
  const CreateOutcome notWritten = createSystemdService(webConfig(), dir / "plain", runner);
  EXPECT_EQ(notWritten.kind, CreateKind::WriteFailed);
  EXPECT_TRUE(runner.calls().empty());
}

// A creation whose write fails runs nothing after it.
TEST(CreateSystemdService, ReadOnlyFileSystemGivesOpenErrorAndKeepsTheOldFile) {
  // The real runner, with a stand-in systemctl: the body runs in a child process.
  StandInTools tools;
  tools.writeSystemctl();
  process::ProcessRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "old\n");
  const std::string result = withReadOnlyFolder(dir.path(), [&] {
    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
    return outcome.error ? outcome.error->text : std::string("no error");
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "open " + (dir / "web.service") + ": read-only file system");
  EXPECT_EQ(readFile(dir / "web.service"), "old\n");
  EXPECT_TRUE(tools.changingCalls().empty());
}

TEST(CreateSystemdService, FullFileSystemGivesWriteErrorAndRemovesTheTemporaryFile) {
  // The real runner, with a stand-in systemctl: the body runs in a child process.
  StandInTools tools;
  tools.writeSystemctl();
  process::ProcessRunner runner;
  TempDir dir;
  const std::string result = inPrivateMountNamespace([&] {
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
      return std::string("SKIP tmpfs: ") + std::strerror(errno);
    }
    writeFile(dir / "web.service", "old\n");
    // Fill every block that is left.
    const int filler = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "x", 1) > 0) {
    }
    close(filler);
    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
    return (outcome.error ? outcome.error->text : std::string("no error")) + "|" +
           readFile(dir / "web.service") + "|" + joined(folderNames(dir.path()));
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "write " + (dir / "web.service") +
                        ": no space left on device|old\n|filler,web.service");
  EXPECT_TRUE(tools.changingCalls().empty());
}

// A kill at any moment of the writing must leave the old file or the new one, never a
// half-written file under any name: no name in the folder is ever written to.
TEST(ReplaceFile, NoNameInTheFolderIsWrittenTo) {
  for (const bool existing : {false, true}) {
    TempDir dir;
    if (existing) writeFile(dir / "web.service", "old\n");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);

    ASSERT_EQ(replaceFile(dir / "web.service", renderUnitFile(webConfig())), std::nullopt);

    std::vector<std::string> created, written;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_CREATE) != 0) created.push_back(name);
        if ((event->mask & IN_MODIFY) != 0) written.push_back(name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    close(watch);
    // The anonymous file is written before it has a name (the kernel reports it as "#INODE").
    for (const std::string& name : written) {
      EXPECT_TRUE(name != "web.service" &&
                  std::find(created.begin(), created.end(), name) == created.end())
          << "written under a name in the folder: " << name;
    }
    if (!existing) {
      EXPECT_EQ(created, Lines{"web.service"}) << "only the unit's own name appears";
    }
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig()));
    EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
  }
}

TEST(PreviousEntry, PutsBackTheSameEntryOrRemovesWhatWasNotThere) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> before;  // what is at web.service before the replacement
    Lines namesAfterPutBack;
  };
  const Case cases[] = {
      {"a file", [](const TempDir& dir) { writeFile(dir / "web.service", "old\n", 0640); },
       Lines{"web.service"}},
      {"a mask",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("/dev/null", dir / "web.service");
       },
       Lines{"web.service"}},
      {"nothing", [](const TempDir&) {}, Lines{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.before(dir);
    const std::string path = dir / "web.service";
    struct stat old {};
    const bool existed = lstat(path.c_str(), &old) == 0;
    {
      PreviousEntry previous(path);
      ASSERT_FALSE(previous.error());
      ASSERT_FALSE(replaceFile(path, "new\n"));
      EXPECT_EQ(readFile(path), "new\n");
      ASSERT_FALSE(previous.putBack());
    }
    // No second name is left, and the entry is the one that was there: same inode, same times.
    EXPECT_EQ(folderNames(dir.path()), c.namesAfterPutBack);
    if (existed) {
      struct stat now {};
      ASSERT_EQ(lstat(path.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, old.st_ino);
      EXPECT_EQ(now.st_mode, old.st_mode);
      EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    }
  }
}

// Until the new file is accepted (discard) or the previous entry put back, the previous entry
// keeps its second name, whatever ends the object or the process: a cut leaves it for the next
// session.
TEST(PreviousEntry, KeptUntilDiscardedThenOnlyTheNewFileIsLeft) {
  TempDir dir;
  writeFile(dir / "web.service", "old\n");
  {
    PreviousEntry previous(dir / "web.service");
    ASSERT_FALSE(replaceFile(dir / "web.service", "new\n"));
  }
  // While kept, the old file has a second, hidden name that systemd and the list pass over.
  EXPECT_EQ(folderNames(dir.path()), (Lines{".web.service.tolvane-old", "web.service"}));
  EXPECT_EQ(readFile(dir / ".web.service.tolvane-old"), "old\n");
  // A second keeping while that name is there fails: it may hold the only copy.
  EXPECT_TRUE(PreviousEntry(dir / "web.service").error());
  EXPECT_EQ(readFile(dir / ".web.service.tolvane-old"), "old\n");

  ASSERT_FALSE(takeOverLeftEntry(dir / "web.service").error);
  PreviousEntry previous(dir / "web.service");
  ASSERT_FALSE(replaceFile(dir / "web.service", "newer\n"));
  previous.discard();
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
  EXPECT_EQ(readFile(dir / "web.service"), "newer\n");
}

// What a cut replacement left beside an entry: a kept previous entry goes back under its name
// (the same file), or only loses its second name when the cut came before the new file took its
// place; a temporary name goes.
TEST(PreviousEntry, WhatACutLeftIsTakenOver) {
  struct Case {
    const char* what;
    bool replaced;   // the new file had taken the entry's place
    bool temporary;  // a write cut before its rename left its temporary name
  };
  const Case cases[] = {
      {.what = "cut after the write", .replaced = true, .temporary = false},
      {.what = "cut before the write", .replaced = false, .temporary = true},
      {.what = "nothing left", .replaced = false, .temporary = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "web.service";
    writeFile(path, "old\n", 0640);
    struct stat old {};
    ASSERT_EQ(lstat(path.c_str(), &old), 0);
    if (c.replaced) {
      PreviousEntry previous(path);
      ASSERT_FALSE(replaceFile(path, "new\n"));
    } else if (c.temporary) {
      const PreviousEntry previous(path);
      writeFile(dir / ".web.service.tolvane-new", "new\n");
    }

    const LeftEntry left = takeOverLeftEntry(path);

    EXPECT_FALSE(left.error);
    EXPECT_EQ(left.putBack, c.replaced);
    EXPECT_EQ(left.restored.has_value(), c.replaced);
    EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
    EXPECT_EQ(readFile(path), "old\n");
    struct stat now {};
    ASSERT_EQ(lstat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode, old.st_mode);
  }
}

// The hidden names are one per unit name, and fit where the name fits (255 bytes): names that
// share their first 242 bytes (or more) get names of their own.
TEST(PreviousEntry, HiddenNamesAreTheUnitsOwnAndFitForTheLongestNames) {
  EXPECT_EQ(hiddenNameBeside("/etc/systemd/system/web.service", keptSuffix),
            "/etc/systemd/system/.web.service.tolvane-old");
  EXPECT_EQ(hiddenNameBeside("web.service", temporarySuffix), ".web.service.tolvane-new");
  const std::string common(242, 'a');
  const Lines names = {common + ".service", common + "b.service", common + "bb.service",
                       std::string(247, 'a') + ".service"};
  for (const std::string_view suffix : {keptSuffix, temporarySuffix}) {
    Lines hidden;
    for (const std::string& name : names) {
      const std::string made = hiddenNameBeside("/etc/" + name, suffix);
      ASSERT_TRUE(made.starts_with("/etc/.")) << made;
      EXPECT_TRUE(made.ends_with(suffix)) << made;
      EXPECT_LE(made.size() - 5, 255u) << made;
      hidden.push_back(made);
    }
    std::sort(hidden.begin(), hidden.end());
    EXPECT_EQ(std::adjacent_find(hidden.begin(), hidden.end()), hidden.end());
  }
  // And the file system takes them.
  TempDir dir;
  for (const std::string& name : names) {
    const std::string path = dir / name;
    writeFile(path, "old\n");
    PreviousEntry previous(path);
    ASSERT_FALSE(previous.error()) << previous.error()->text;
    ASSERT_FALSE(replaceFile(path, "new\n"));
  }
  EXPECT_EQ(folderNames(dir.path()).size(), 2 * names.size());
}

// replaceEntry replaces only the entry it expects, checked where the new file takes its name:
// another writer's entry stays as it is, and no name of the tool's is left.
TEST(ReplaceEntry, AnotherWritersEntryIsLeftAlone) {
  struct Case {
    const char* what;
    bool existing;  // web.service is there, and expected
    std::function<void(const std::string&path)> before{}, beforeLink{}, beforeRename{};
    std::optional<ListedState> otherWriter{};
    std::string text{};  // at web.service afterwards
  };
  const auto theirs = [](const std::string& path) { writeFile(path, "theirs\n"); };
  const auto rewrite = [](const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "theirs\n", 7), 7);
    close(fd);
  };
  const auto replace = [](const std::string& path) {
    writeFile(path + ".x", "theirs\n");
    std::filesystem::rename(path + ".x", path);
  };
  const Case cases[] = {
      {.what = "none expected, one there",
       .existing = false,
       .before = theirs,
       .otherWriter = ListedState::Appeared,
       .text = "theirs\n"},
      {.what = "none expected, one made before the link",
       .existing = false,
       .beforeLink = theirs,
       .otherWriter = ListedState::Appeared,
       .text = "theirs\n"},
      {.what = "the expected one written to before the rename",
       .existing = true,
       .beforeRename = rewrite,
       .otherWriter = ListedState::Changed,
       .text = "theirs\n"},
      {.what = "the expected one replaced before the rename",
       .existing = true,
       .beforeRename = replace,
       .otherWriter = ListedState::Changed,
       .text = "theirs\n"},
      {.what = "the expected one", .existing = true, .otherWriter = std::nullopt, .text = "new\n"},
      {.what = "none expected, none there", .existing = false, .text = "new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "web.service";
    if (c.existing) writeFile(path, "old\n");
    const std::optional<EntryStamp> expected = stampEntry(path);
    if (c.before) c.before(path);
    ReplaceHooks hooks;
    if (c.beforeLink) hooks.beforeLink = [&] { c.beforeLink(path); };
    if (c.beforeRename) hooks.beforeRename = [&] { c.beforeRename(path); };

    const Replacement done = replaceEntry(path, "new\n", expected, hooks);

    EXPECT_FALSE(done.error);
    EXPECT_EQ(done.otherWriter, c.otherWriter);
    EXPECT_EQ(readFile(path), c.text);
    EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
  }
}

// A kill between the link of the new text and its rename over the old file leaves the text under
// the file's temporary name; the next write of the file leaves no such name, whether the file
// is still there or was removed meanwhile.
TEST(ReplaceFile, WhatAWriteKilledBeforeItsRenameLeftGoesWithTheNextWrite) {
  for (const bool removedMeanwhile : {false, true}) {
    TempDir dir;
    const std::string path = dir / "web.service";
    writeFile(path, "old\n");
    for (int cut = 0; cut < 2; ++cut) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        (void)replaceFile(path, "cut off\n",
                          {.beforeRename = [] { raise(SIGKILL); }, .beforeLink = {}});
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(folderNames(dir.path()), (Lines{".web.service.tolvane-new", "web.service"}));
    EXPECT_EQ(readFile(dir / ".web.service.tolvane-new"), "cut off\n");
    if (removedMeanwhile) std::filesystem::remove(path);

    EXPECT_EQ(replaceFile(path, "next\n"), std::nullopt) << removedMeanwhile;

    EXPECT_EQ(readFile(path), "next\n") << removedMeanwhile;
    EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"}) << removedMeanwhile;
  }
}

}  // namespace
}  // namespace unit

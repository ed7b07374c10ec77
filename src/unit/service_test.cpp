#include "unit/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "unit/command.h"
#include "unit/error.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using testing::folderNames;
using testing::readFile;
using testing::RecordingRunner;
using testing::StandInTools;
using testing::TempDir;
using testing::writeFile;
using Lines = std::vector<std::string>;

// The configuration the creation tests start from and vary. A creation looks the user up in the
// machine's user database, so the tests that expect Started need www-data to exist there.
ServiceConfig webConfig() {
  // The initializer is positional: name, description, user, command, working directory. All five
  // fields are strings, so reordering ServiceConfig would still compile and would silently shift
  // the values here and in the tables below.
  return ServiceConfig{"web.service", "Web server", "www-data", "/usr/bin/web --port 80",
                       "/srv/web"};
}

// The recorded calls of an undisturbed creation, in the order they must happen. Tests also pick
// single entries by index: 0 is daemon-reload, 1 enable, 2 start. Questions put to systemd are not
// among them; the runner keeps those apart in queries().
const Lines createCalls = {"systemctl <daemon-reload>", "systemctl <enable> <web.service>",
                           "systemctl <start> <web.service>"};

using CreateKind = CreateOutcome::Kind;
using RemoveKind = RemoveOutcome::Kind;

/// The outcome's kind and error text, for messages.
std::string describe(const CreateOutcome& outcome) {
  // The kind is printed as its position in the enum, counted from zero: "4 exit status 3" is
  // StartFailed with that error text.
  return std::to_string(static_cast<int>(outcome.kind)) + " " +
         (outcome.error ? outcome.error->text : std::string());
}

/// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  // umask() returns the mask it replaces, so a single call both sets the new one and yields the
  // value to restore.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
  // The mask belongs to the whole process, so a leftover one would change file modes in later
  // tests.
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

/// Runs `body` in a child process that has a mount namespace of its own, so that it can
/// mount read-only or tiny file systems over a test folder without the rest of the machine
/// seeing them. Returns the text that `body` returns, or "SKIP reason" when the namespace
/// cannot be had here.
std::string inPrivateMountNamespace(const std::function<std::string()>& body) {
  // The child's result travels through this pipe, as an exit status could not carry a text.
  // Close-on-exec keeps the write end out of the programs the child starts; a program that held it
  // open would delay the end of file the parent waits for.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("SKIP pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    // Needs CAP_SYS_ADMIN, which an ordinary user or a container may lack. That says nothing about
    // the code under test, so it is reported as a reason to skip.
    if (unshare(CLONE_NEWNS) != 0) {
      result = std::string("SKIP unshare: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // A new namespace starts with copies of the mounts that may still share events with their
      // originals. Marking the whole tree private keeps the mounts made by `body` from spreading
      // back to the machine, so `body` must not run when this fails.
      result = std::string("SKIP private mounts: ") + std::strerror(errno);
    } else {
      result = body();
    }
    // write() may accept fewer bytes than offered, so the loop goes on from where the last call
    // stopped.
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _exit ends the child without returning into the test: its copies of TempDir and the tools
    // run no destructors on folders the parent still uses, and inherited stdio buffers are not
    // flushed a second time.
    _exit(0);
  }
  // The parent has to drop its own write end before reading. While any write end is open, read()
  // waits instead of reporting end of file.
  close(fds[1]);
  std::string result;
  char buffer[512];
  // Reads until the child's exit closes the pipe. This comes before waitpid because a child whose
  // text exceeds the pipe's capacity blocks in write() until somebody reads.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Reaps the child. Its status is not evaluated: a child that died early leaves an empty or
  // shortened text, which the caller's comparison then rejects.
  waitpid(pid, &status, 0);
  return result;
}

// Puts a folder listing into one string, so that it fits in the text a child process returns:
// {"filler", "web.service"} becomes "filler,web.service", and an empty list an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

TEST(RenderUnitFile, FillsTheThirteenLinesByteForByte) {
  struct Case {
    ServiceConfig conf;
    std::string text;
  };
  // The second case holds "=", "#", both kinds of quotes, template braces and blanks at both ends,
  // none of which may be escaped or trimmed. The third shows that an empty value keeps its line,
  // so the file has thirteen lines whatever the fields hold.
  const Case cases[] = {
      {webConfig(),
       "[Unit]\nDescription=Web server\nAfter=network.target\n\n[Service]\nType=simple\n"
       "User=www-data\nExecStart=/usr/bin/web --port 80\nRestart=on-failure\n"
       "WorkingDirectory=/srv/web\n\n[Install]\nWantedBy=multi-user.target\n"},
      {{"x.service", "a=b # c", "", "/bin/sh -c 'echo \"$HOME\" {{.User}}'", " /tmp "},
       "[Unit]\nDescription=a=b # c\nAfter=network.target\n\n[Service]\nType=simple\n"
       "User=\nExecStart=/bin/sh -c 'echo \"$HOME\" {{.User}}'\nRestart=on-failure\n"
       "WorkingDirectory= /tmp \n\n[Install]\nWantedBy=multi-user.target\n"},
      {{"", "", "", "", ""},
       "[Unit]\nDescription=\nAfter=network.target\n\n[Service]\nType=simple\nUser=\n"
       "ExecStart=\nRestart=on-failure\nWorkingDirectory=\n\n[Install]\n"
       "WantedBy=multi-user.target\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderUnitFile(c.conf), c.text) << "Description=" << c.conf.Description;
  }
}

TEST(CreateSystemdService, WritesTheFileThenReloadsEnablesAndStarts) {
  RecordingRunner runner;
  TempDir dir;
  const ScopedUmask mask(022);

  // The folder is given with a trailing slash here, unlike in the other tests; the file must still
  // land at the same path.
  const CreateOutcome outcome = createSystemdService(webConfig(), dir.path() + "/", runner);

  EXPECT_EQ(outcome.kind, CreateKind::Started) << describe(outcome);
  EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig()));
  EXPECT_EQ(runner.calls(), createCalls);
  // The unit must be the folder's only entry: a leftover temporary file would show up here.
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
  // It counts as started only once it kept running for the settle time.
  EXPECT_EQ(runner.settled(), settleTime);
}

TEST(CreateSystemdService, NewFileGets0644LessTheUmask) {
  // Each expected mode is 0644 with the mask's bits cleared: 0027 takes away group write and all
  // rights of others, which leaves 0640. Mask 0 shows that the starting point is 0644 and not the
  // 0666 a plain fopen would give.
  for (const auto& [mask, mode] : {std::pair{0022, 0644}, {0027, 0640}, {0077, 0600}, {0, 0644}}) {
    RecordingRunner runner;
    TempDir dir;
    {
      // The inner block limits the mask to the creation, so the checks below run under the normal
      // one.
      const ScopedUmask scoped(mask);
      ASSERT_EQ(createSystemdService(webConfig(), dir.path(), runner).kind, CreateKind::Started);
    }
    struct stat info {};
    ASSERT_EQ(lstat((dir / "web.service").c_str(), &info), 0);
    // 07777 drops the file type from st_mode but keeps the set-ID and sticky bits, so one of those
    // set by mistake would fail the comparison too.
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(mode)) << "umask " << std::oct << mask;
  }
}

TEST(CreateSystemdService, ResultIsThatOfStartWhateverReloadAndEnableDid) {
  struct Case {
    // Exit statuses for the three calls, where 0 means success.
    int reload, enable, start;
    std::string error;
  };
  // The failures of reload and enable must leave no trace in the outcome. In the last case all
  // three calls fail and only start's status, 5, is reported.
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
    // The same three calls are expected in every case: a failed reload or enable does not cut the
    // sequence short.
    EXPECT_EQ(runner.calls(), createCalls);
  }
}

// The new text replaces the file as a whole, so the old file's mode and owner have to be carried
// over to it. No umask is set here, because the old mode must win whatever the mask is.
TEST(CreateSystemdService, OverwritesAnExistingFileKeepingItsModeAndOwner) {
  TempDir dir;
  const std::string path = dir / "web.service";
  // Giving a file to another user takes root, so without it only the mode is checked.
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0600, 0640, 0755}) {
    RecordingRunner runner;
    writeFile(path, "[Unit]\nDescription=old and much longer than the new text will be ...........",
              mode);
    if (root) {
      // Plain numbers are enough, as chown does not ask whether such a user or group exists. They
      // differ from each other so that a mix-up of owner and group would be noticed.
      ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
    }

    ASSERT_EQ(createSystemdService(webConfig(), dir.path(), runner).kind, CreateKind::Started);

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
TEST(CreateSystemdService, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir vendor;
  writeFile(vendor / "web.service", "vendor text\n", 0444);
  // Three kinds of target: an existing file, a device as used by a mask, and a path that does not
  // exist. Writing through the link would change the first, vanish in the second and create the
  // third.
  for (const std::string& target :
       {vendor / "web.service", std::string("/dev/null"), vendor / "missing.service"}) {
    RecordingRunner runner;
    TempDir dir;
    std::filesystem::create_symlink(target, dir / "web.service");
    // Fixes the mode expected below. Neither the vendor file's 0444 nor the link's own mode may be
    // taken over; the new file counts as new and gets 0644 less 022, which is 0644.
    const ScopedUmask mask(022);

    ASSERT_EQ(createSystemdService(webConfig(), dir.path(), runner).kind, CreateKind::Started)
        << target;

    struct stat info {};
    // lstat looks at the entry itself. stat would follow a link that was left in place and report
    // its target as a regular file.
    ASSERT_EQ(lstat((dir / "web.service").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << target;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << target;
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig())) << target;
  }
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor text\n");
  // A write through the dangling link would have created this file in the vendor folder.
  EXPECT_FALSE(std::filesystem::exists(vendor / "missing.service"));
}

// Covers four obstacles: a file where the folder should be, a missing folder, and a directory
// under the unit's name, once empty and once with content.
TEST(CreateSystemdService, FailedWriteRunsNothingAndLeavesNoTemporaryFile) {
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
  // The error names the unit's own path with the system's reason, never a temporary name. A
  // directory under that name is refused even when it is empty; it must not be cleared away to
  // make room.
  const Case cases[] = {
      {dir / "plain", "open " + (dir / "plain/web.service") + ": not a directory"},
      {dir / "missing", "open " + (dir / "missing/web.service") + ": no such file or directory"},
      {dir / "empty-dir", "open " + (dir / "empty-dir/web.service") + ": is a directory"},
      {dir / "full-dir", "open " + (dir / "full-dir/web.service") + ": is a directory"},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    const CreateOutcome outcome = createSystemdService(webConfig(), c.directory, runner);
    ASSERT_EQ(outcome.kind, CreateKind::WriteFailed) << c.directory;
    EXPECT_EQ(outcome.error->text, c.error);
    EXPECT_TRUE(runner.calls().empty()) << c.directory;
  }
  // The directories standing in the way have to survive with their content, and nothing may have
  // been added beside them.
  EXPECT_EQ(folderNames(dir / "empty-dir"), Lines{"web.service"});
  EXPECT_EQ(folderNames(dir / "full-dir"), Lines{"web.service"});
  EXPECT_EQ(folderNames(dir / "full-dir/web.service"), Lines{"inside"});
}

TEST(CreateSystemdService, ReadOnlyFileSystemGivesOpenErrorAndKeepsTheOldFile) {
  // The real runner, with a stand-in systemctl: the body runs in a child process.
  StandInTools tools;
  tools.writeSystemctl();
  ProcessRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "old\n");
  const std::string result = inPrivateMountNamespace([&] {
    // Two calls are needed: the kernel ignores MS_RDONLY when a bind mount is created and honours
    // it only on the remount. Taking away write permission would not do instead, since root, who
    // can mount, is not held back by permission bits.
    if (mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      return std::string("SKIP read-only bind mount: ") + std::strerror(errno);
    }
    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
    return outcome.error ? outcome.error->text : std::string("no error");
  });
  // rfind with position 0 tests for a prefix. The skip has to be declared here, because one
  // declared in the child would not reach the parent's test result.
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "open " + (dir / "web.service") + ": read-only file system");
  EXPECT_EQ(readFile(dir / "web.service"), "old\n");
  // systemd is asked about the name before the file is written, so systemctl may have been run.
  // What must be absent are the calls that change something.
  EXPECT_TRUE(tools.changingCalls().empty());
}

TEST(CreateSystemdService, FullFileSystemGivesWriteErrorAndRemovesTheTemporaryFile) {
  // The real runner, with a stand-in systemctl: the body runs in a child process.
  StandInTools tools;
  tools.writeSystemctl();
  ProcessRunner runner;
  TempDir dir;
  const std::string result = inPrivateMountNamespace([&] {
    // 16k is a few 4 KiB pages, so the loops below fill it quickly.
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
      return std::string("SKIP tmpfs: ") + std::strerror(errno);
    }
    // Written after the mount, which hides whatever the folder held before. The parent never sees
    // this tmpfs, so the file's text and the listing must be read inside the child as well.
    writeFile(dir / "web.service", "old\n");
    // Fill every block that is left.
    const int filler = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'x');
    // Takes whole blocks until write() fails; the loop after it takes single bytes, so that no
    // remainder is left for the unit's text.
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "x", 1) > 0) {
    }
    close(filler);
    const CreateOutcome outcome = createSystemdService(webConfig(), dir.path(), runner);
    // Three parts joined by "|": the error, the unit file's text and the folder's names. A success
    // would start with "no error".
    return (outcome.error ? outcome.error->text : std::string("no error")) + "|" +
           readFile(dir / "web.service") + "|" + joined(folderNames(dir.path()));
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  // The error is that of the write, not of an open: a file can still be opened on a full file
  // system, and only its data finds no room. The old text is intact and the listing has no third
  // name.
  EXPECT_EQ(result, "write " + (dir / "web.service") +
                        ": no space left on device|old\n|filler,web.service");
  EXPECT_TRUE(tools.changingCalls().empty());
}

// A kill at any moment of the writing must leave the old file or the new one, never a
// half-written file under any name: no name in the folder is ever written to.
TEST(CreateSystemdService, NoNameInTheFolderIsWrittenTo) {
  // Runs once with a free name and once with a file to replace, as the two may reach their name by
  // different steps.
  for (const bool existing : {false, true}) {
    RecordingRunner runner;
    TempDir dir;
    if (existing) writeFile(dir / "web.service", "old\n");
    // Non-blocking, so that reading an emptied queue fails and ends the loop below instead of
    // waiting for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watching the folder reports events on the files in it. The watch starts after the old file
    // was written, so that write is not counted.
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);

    ASSERT_EQ(createSystemdService(webConfig(), dir.path(), runner).kind, CreateKind::Started);

    std::vector<std::string> created, written;
    // Events are read in place through a cast pointer, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event about the folder itself carries no name and has len 0; its name field must not
        // be read then.
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_CREATE) != 0) created.push_back(name);
        if ((event->mask & IN_MODIFY) != 0) written.push_back(name);
        // Events vary in size: a fixed header followed by len bytes of name, padding included.
        // Advancing by the header alone would land in the middle of a name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    close(watch);
    // The anonymous file is written before it has a name (the kernel reports it as "#INODE").
    for (const std::string& name : written) {
      // The unit's name is compared separately from `created`: when it existed before the watch
      // began, no IN_CREATE lists it, and a write to the old file in place would go unnoticed.
      EXPECT_TRUE(name != "web.service" &&
                  std::find(created.begin(), created.end(), name) == created.end())
          << "written under a name in the folder: " << name;
    }
    // Not demanded when a file existed. A hard link cannot take a name that is in use, so a
    // replacement may have to pass through a temporary name and a rename.
    if (!existing) {
      EXPECT_EQ(created, Lines{"web.service"}) << "only the unit's own name appears";
    }
    EXPECT_EQ(readFile(dir / "web.service"), renderUnitFile(webConfig()));
    EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
  }
}

TEST(CreateSystemdService, AUnitThatDoesNotKeepRunningIsReportedWithSystemdsAccount) {
  struct Case {
    const char* description;
    // What systemctl show reports once the unit was started. Properties left out keep those of a
    // healthy running unit, as the expected accounts show: the case with only NRestarts and the
    // two ExecMain values still reads "active (running) (Result: success)".
    RecordingRunner::Properties afterStart;
    CreateKind kind;
    std::string account;
  };
  // ExecMainCode decides how ExecMainStatus is read. With 1 it is an exit status and gets its
  // name, so 203 becomes "status=203/EXEC"; with 2 it is a signal, so 9 becomes "signal=KILL". The
  // unit with NRestarts 2 is running at the end and still counts as NotRunning, because it was
  // restarted while being watched.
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
    // Has to be set before the creation, since the properties take effect when the start call
    // comes.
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
    // The substate, optionally followed by a blank and a remark. The remark is not passed on as
    // SubState; it tells the case in the table apart and can raise NRestarts.
    const char* subState;
    CreateKind kind;
    Lines calls;
  };
  // Two choices are combined. A unit that is active, reloading or activating gets restart, the
  // others start. reset-failed comes first when the unit failed or has been restarted
  // automatically, seen either from the substate auto-restart or from a restart count above zero.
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
    // FragmentPath is the very file the creation will write; any other would be refused as a name
    // in use. For "running (after automatic restarts)" the cut at the first blank gives SubState
    // "running" and the remark gives NRestarts 3, while "auto-restart" stays whole and keeps 0.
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
    // May change the runner, the folder and the configuration, so that one table covers refusals
    // from all three sources.
    std::function<void(RecordingRunner&, const TempDir&, ServiceConfig&)> setup;
    std::optional<Reason> reason;  // nothing: not refused
    std::string detail;            // with DIR for the folder
  };
  // The cases with a reason must be refused and those with nullopt must pass. The accepted ones
  // guard against refusing too much: the tool has to be able to overwrite its own file, a mask and
  // a linked unit, although systemd already knows the name in each of them.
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
         // The Id differs from the name asked for, which marks the name as an alias. The detail
         // then gives the file of the unit behind it.
         runner.setUnit("web.service", {{"Id", "nginx.service"},
                                        {"LoadState", "loaded"},
                                        {"FragmentPath", "/lib/systemd/system/nginx.service"}});
       },
       Reason::NameInUse, "/lib/systemd/system/nginx.service"},
      {"an alias link here to another unit",
       [](RecordingRunner& runner, const TempDir& dir, ServiceConfig&) {
         writeFile(dir / "nginx.service", "other\n");
         // The unit's file lies in the target folder this time, so comparing folders is not
         // enough: web.service leads to a file of another name, and replacing the link would take
         // the alias away from nginx.service.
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
         // systemd reports the file behind the link, whose path differs from the one to be
         // written. Its file name is the same, so the entry still counts as this unit's own.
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
    // Taken after the setup, so that the files a case puts there are part of what must stay
    // unchanged.
    const Lines before = folderNames(dir.path());
    const std::string oldText = readFile(dir / "web.service");

    const CreateOutcome outcome = createSystemdService(conf, dir.path(), runner);

    if (!c.reason) {
      // For accepted cases the kind is enough here; other tests check the file and the calls.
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
      // The reason is UnknownUser and not InvalidUser: 3999999999 is well formed and fits in 32
      // bits, so it is turned down only because the user database does not know it.
      EXPECT_EQ(outcome.refusal->field,
                (ConfigRefusal{ConfigField::User, ConfigProblem::UnknownUser}));
    }
    // Only changing calls are ruled out. A question to systemd about the name may have gone out,
    // as several of these reasons depend on its answer.
    EXPECT_TRUE(runner.calls().empty()) << c.description;
    EXPECT_EQ(folderNames(dir.path()), before) << c.description;
    EXPECT_EQ(readFile(dir / "web.service"), oldText) << c.description;
  }
}

TEST(UserExists, AsTheSystemsUserDatabaseKnowsThem) {
  struct Case {
    std::string user;
    bool exists;
  };
  // The last number is larger than 64 bits can hold. It must be turned down and not wrapped round
  // to some smaller UID that might exist.
  const Case cases[] = {
      {"", true},  // no User=: root
      {"root", true},
      {"0", true},
      {"tolvane-no-such-user", false},
      {"3999999999", false},
      {"99999999999999999999", false},
  };
  for (const Case& c : cases) EXPECT_EQ(userExists(c.user), c.exists) << c.user;
}

TEST(RemoveSystemdService, StopsDisablesRemovesAndReloads) {
  struct Case {
    const char* description;
    std::function<void(const TempDir&)> setup;
    // Pairs of a systemctl subcommand and the exit status it returns; subcommands not listed
    // succeed.
    std::vector<std::pair<std::string, int>> failing;
    RemoveKind kind;
    std::string error;  // with DIR for the folder
    Lines calls;
  };
  // The full sequence for a unit. Entry 2, the daemon-reload, is what remains for an alias or a
  // mask.
  const Lines allCalls = {"systemctl <stop> <web.service>", "systemctl <disable> <web.service>",
                          "systemctl <daemon-reload>", "systemctl <reset-failed> <web.service>"};
  auto file = [](const TempDir& dir) { writeFile(dir / "web.service", "unit\n"); };
  // Exit status 5 from stop means that the unit is not loaded, so nothing can be left running and
  // the outcome stays Removed. Status 1 gives NotStopped, which also takes precedence when
  // daemon-reload fails: both errors are then joined in one text. Failures of disable and
  // reset-failed never show.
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
       [](const TempDir&) {},
       {},
       RemoveKind::Refused,
       "remove DIR/web.service: no such file or directory",
       {}},
      {"empty directory",
       [](const TempDir& dir) { std::filesystem::create_directory(dir / "web.service"); },
       {},
       RemoveKind::Removed,
       "",
       allCalls},
      {"directory with content",
       [](const TempDir& dir) {
         // An empty directory can be removed, as the case before shows, but one with content
         // cannot. That has to be found out first, so no call is expected.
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
       [](const TempDir& dir) {
         // The link's target does not exist. Its name alone tells that this is an alias, so the
         // target never has to be opened.
         std::filesystem::create_symlink("ssh.service", dir / "web.service");
       },
       {},
       RemoveKind::Removed,
       "",
       {allCalls[2]}},
      {"mask",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("/dev/null", dir / "web.service");
       },
       {},
       RemoveKind::Removed,
       "",
       {allCalls[2]}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    for (const auto& [subcommand, status] : c.failing) runner.failWith(subcommand, status);
    TempDir dir;
    c.setup(dir);

    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

    std::string expected = c.error;
    if (const auto at = expected.find("DIR"); at != std::string::npos) {
      expected.replace(at, 3, dir.path());
    }
    EXPECT_EQ(outcome.kind, c.kind) << c.description;
    EXPECT_EQ(outcome.error ? outcome.error->text : "", expected) << c.description;
    EXPECT_EQ(runner.calls(), c.calls) << c.description;
    if (c.kind != RemoveKind::Refused) {
      // symlink_status looks at the entry itself. A plain exists() follows links, so the dangling
      // alias would seem to be gone even if it had been left in place.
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
  const std::string result = inPrivateMountNamespace([&] {
    if (mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      return std::string("SKIP read-only bind mount: ") + std::strerror(errno);
    }
    const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);
    // Only text crosses the pipe, so the comparison of the kind is sent as a leading "1" or "0".
    return std::to_string(outcome.kind == RemoveKind::Refused) + " " +
           (outcome.error ? outcome.error->text : std::string());
  });
  if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "1 remove " + (dir / "web.service") + ": read-only file system");
  // Stricter than in the creation test: systemctl must not have been run at all, not even with a
  // question, because the entry is checked first.
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(readFile(dir / "web.service"), "unit\n");
}

TEST(RemoveSystemdService, AnImmutableOrAppendOnlyEntryOrFolderLeavesTheServiceUntouched) {
  // Setting the immutable or append-only attribute takes CAP_LINUX_IMMUTABLE. Root itself is bound
  // by these attributes afterwards, which is what the test relies on.
  if (geteuid() != 0) GTEST_SKIP() << "setting file attributes needs root";
  auto setFlags = [](const std::string& path, int flags) {
    // Opened for reading only: an immutable file refuses to be opened for writing, so its
    // attributes could not be cleared again otherwise. It works for a folder too.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The call replaces the whole set of attributes, so passing 0 clears them.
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
    // Comes before the checks and before TempDir cleans up: an entry that is still immutable could
    // not be deleted with the folder.
    setFlags(target, 0);
    EXPECT_EQ(outcome.kind, RemoveKind::Refused) << c.description;
    EXPECT_EQ(outcome.error ? outcome.error->text : "",
              "remove " + (dir / "web.service") + ": operation not permitted")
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
  EXPECT_EQ(outcome.error->text, "exec: \"systemctl\": executable file not found in $PATH");
  EXPECT_TRUE(runner.calls().empty());
  // The missing systemctl is noticed before the removal, so the file stays. Without it the unit
  // could be neither stopped nor reloaded.
  EXPECT_EQ(folderNames(dir.path()), Lines{"web.service"});
}

TEST(RemoveSystemdService, AnEntryThatStaysAfterStopAndDisableSaysWhatWasDone) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  // Between the check and the removal the entry became a folder with content.
  runner.onCall([&dir](const std::vector<std::string>& args) {
    // args begins with the subcommand, without "systemctl". By the time of disable the check for
    // removability has passed and stop has run, so the swap hits exactly the gap before the
    // removal.
    if (args.front() != "disable") return;
    std::filesystem::remove(dir / "web.service");
    std::filesystem::create_directory(dir / "web.service");
    writeFile(dir / "web.service/x", "");
  });

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  EXPECT_EQ(outcome.kind, RemoveKind::RemoveFailed);
  // Lets the caller say that the service is down although its file is still there.
  EXPECT_TRUE(outcome.stoppedAndDisabled);
  EXPECT_EQ(outcome.error->text, "remove " + (dir / "web.service") + ": directory not empty");
  // No daemon-reload follows, since the entry was not removed.
  EXPECT_EQ(runner.calls(),
            (Lines{"systemctl <stop> <web.service>", "systemctl <disable> <web.service>"}));
}

TEST(RemoveSystemdService, ATemplateStopsItsRunningInstancesNotItself) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "web@.service", "unit\n");
  // Only the first instance, a, is running and needs a stop. b, behind the marker systemctl puts
  // before failed units, and c are merely reset afterwards. The last two lines must not match: one
  // is no instance of the template, the other belongs to webx@, which merely shares the first
  // letters.
  runner.setListUnits(
      "app.service loaded active running App\n"
      "web@a.service loaded active running Web a\n"
      "● web@b.service loaded failed failed Web b\n"
      "web@c.service loaded inactive dead Web c\n"
      "web@.service.d loaded active running not one\n"
      "webx@a.service loaded active running Another template\n");

  const RemoveOutcome outcome = removeSystemdService("web@.service", dir.path(), runner);

  EXPECT_EQ(outcome.kind, RemoveKind::Removed);
  EXPECT_EQ(outcome.stoppedInstances, Lines{"web@a.service"});
  // stop and reset-failed go to the instances, while disable names the template itself, because a
  // template without an instance name cannot run.
  EXPECT_EQ(runner.calls(),
            (Lines{"systemctl <stop> <web@a.service>", "systemctl <disable> <web@.service>",
                   "systemctl <daemon-reload>", "systemctl <reset-failed> <web@a.service>",
                   "systemctl <reset-failed> <web@b.service>",
                   "systemctl <reset-failed> <web@c.service>"}));
  EXPECT_TRUE(folderNames(dir.path()).empty());

  // None running: nothing to stop, and nothing to warn of.
  RecordingRunner idle;
  // The removal above took the file, so it has to be written again.
  writeFile(dir / "web@.service", "unit\n");
  const RemoveOutcome quiet = removeSystemdService("web@.service", dir.path(), idle);
  EXPECT_EQ(quiet.kind, RemoveKind::Removed);
  EXPECT_TRUE(quiet.stoppedInstances.empty());
  // With no instance listed, both the stop and the reset-failed calls disappear.
  EXPECT_EQ(idle.calls(),
            (Lines{"systemctl <disable> <web@.service>", "systemctl <daemon-reload>"}));
}

TEST(CheckServiceConfig, RefusesWhatTheUnitFileCouldNotCarryAsTyped) {
  // Backslashes are doubled for C++: "\\x20" is the escape \x20, which systemd reads as a blank.
  // In the middle of a value a backslash is harmless, as in "a\\b"; only one at the end joins the
  // next line. The limits for "%" are probed as well: "100% up" passes because a blank follows it,
  // %i passes in an argument, and %h is refused in the program, where "%%" alone is accepted.
  const struct {
    ServiceConfig conf;
    // Nothing for a configuration that is accepted, otherwise the first problem found. "ro\\ot" is
    // accepted although hardly a real user: this check looks at how a name is written, and whether
    // the user exists is asked only during a creation.
    std::optional<ConfigRefusal> refusal;
  } cases[] = {
      {webConfig(), std::nullopt},
      {{"web.service", "Web server", "www-data", "/opt/my\\x20app/run", "/opt/my app"},
       std::nullopt},
      {{"web.service", "100% up", "www-data", "/opt/a%%b/run x%i", "/opt/a%%b"}, std::nullopt},
      // The name is no line of the file: "x\\" becomes "x\\.service", which systemd runs.
      {{"web\\", "Web", "www-data", "/usr/bin/web", "/usr/bin"}, std::nullopt},
      // A trailing backslash joins the next line of the file to this one.
      {{"web.service", "Web\\", "www-data", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::EndsInBackslash}},
      {{"web.service", "Web", "www-data", "/bin/sleep 1000 \\", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::EndsInBackslash}},
      {{"web.service", "Web", "root\\", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::EndsInBackslash}},
      {{"web.service", "a\\b", "ro\\ot", "/usr/bin/web a\\ b", "/usr/bin"}, std::nullopt},
      // The program as systemd reads it.
      {{"web.service", "Web", "root", "\"/opt/web/run", "/opt/web"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnbalancedQuote}},
      {{"web.service", "Web", "root", "/opt/a\\nb/run", "/opt/a\nb"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      {{"web.service", "Web", "root", "/opt/my\\ app/run", "/opt/my\\ app"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      // systemd drops a description with a "%" that begins no specifier it knows.
      {{"web.service", "a %K", "root", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::UnknownSpecifier}},
      {{"web.service", " 50% off ", " root ", "/usr/bin/web", "/usr/bin"}, std::nullopt},
      {{"web.service", "Web\uFDD0", "root", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::UnsafeText}},
      // Users systemd refuses ("bad-setting").
      {{"web.service", "Web", "65535", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "a:b", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "x/y", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "%Z", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      // Commands systemd rejects or reads otherwise.
      {{"web.service", "Web", "root", "/bin/sleep \"100", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnbalancedQuote}},
      {{"web.service", "Web", "root", "/bin/sleep 1 ; /bin/rm x", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SeveralCommands}},
      {{"web.service", "Web", "root", "@/bin/sleep", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::NoProgram}},
      {{"web.service", "Web", "root", "--/opt/x/run", "/opt/x"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "@@/bin/sleep a 1", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "+!/bin/true", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "|/opt/x", "/"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "/opt/x/", "/opt/x"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::DirectoryProgram}},
      {{"web.service", "Web", "root", "bin/sleep 1", "/root/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::InvalidProgramPath}},
      {{"web.service", "Web", "root", "%h/bin/x", "/root/%h/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SpecifierInProgram}},
      {{"a\\x2db.service", "Web", "root", "/opt/%n/run", "/opt/%n"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SpecifierInProgram}},
      {{"web.service", "Web", "root", "/bin/sleep 1000 %Z", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownSpecifier}},
      {{"web.service", "Web", "root", "/opt/\\uFDD0/run", "/opt/\uFDD0"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      {{"web.service", "Web", "root", "/bin/echo \\uFDD0", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeArgument}},
      // A directory from the tool's own working directory (a program without a slash).
      {{"web.service", "Web", "root", "run", "/tmp/a\nb"},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "/tmp/a\\"},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "/tmp/a "},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "."},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkServiceConfig(c.conf), c.refusal)
        << c.conf.Name << " | " << c.conf.Description << " | " << c.conf.User << " | "
        << c.conf.Command << " | " << c.conf.WorkingDirectory;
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
  // Stricter than for the other refusals: the text of the configuration is checked before systemd
  // is asked anything.
  EXPECT_TRUE(runner.queries().empty());
  EXPECT_TRUE(folderNames(dir.path()).empty());
}

TEST(SystemctlCalls, AUnitNameThatLooksLikeAnOptionComesAfterADoubleDash) {
  // An ordinary name comes right after the subcommand, with the options behind it.
  EXPECT_EQ(systemctlUnitArgs("stop", "web.service"), (Lines{"stop", "web.service"}));
  EXPECT_EQ(systemctlUnitArgs("status", "web.service", {"-n", "0"}),
            (Lines{"status", "web.service", "-n", "0"}));
  // Everything after "--" counts as a name, so the options have to move in front of it. Left at
  // the end, "-n" and "0" would be taken for units.
  EXPECT_EQ(systemctlUnitArgs("status", "-Hhost.service", {"-n", "0", "--no-pager"}),
            (Lines{"status", "-n", "0", "--no-pager", "--", "-Hhost.service"}));

  RecordingRunner runner;
  TempDir dir;
  ServiceConfig conf = webConfig();
  // Without the double dash systemctl would read this as its option -H with the host
  // "host.service" and turn to another machine.
  conf.Name = "-Hhost.service";
  EXPECT_EQ(createSystemdService(conf, dir.path(), runner).kind, CreateKind::Started);
  EXPECT_EQ(removeSystemdService(conf.Name, dir.path(), runner).kind, RemoveKind::Removed);
  // One runner serves both operations, so the calls of the creation and of the removal form a
  // single list with two daemon-reloads.
  EXPECT_EQ(
      runner.calls(),
      (Lines{"systemctl <daemon-reload>", "systemctl <enable> <--> <-Hhost.service>",
             "systemctl <start> <--> <-Hhost.service>", "systemctl <stop> <--> <-Hhost.service>",
             "systemctl <disable> <--> <-Hhost.service>", "systemctl <daemon-reload>",
             "systemctl <reset-failed> <--> <-Hhost.service>"}));
  // The questions about the unit's state carry its name too and need the same protection as the
  // changing calls.
  for (const std::string& query : runner.queries()) {
    EXPECT_TRUE(query.starts_with("systemctl <show> <--property=") &&
                query.ends_with("<--> <-Hhost.service>"))
        << query;
  }
}

TEST(RemoveSystemdService, RemovesALinkNotItsTarget) {
  RecordingRunner runner;
  TempDir vendor;
  TempDir dir;
  writeFile(vendor / "web.service", "vendor\n");
  std::filesystem::create_symlink(vendor / "web.service", dir / "web.service");
  // A link to nothing. Its removal must not depend on the target being there.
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
  // The entry is already gone when its removal is due. That counts as done and must not stop the
  // sequence: daemon-reload and reset-failed still follow.
  EXPECT_EQ(runner.calls(),
            (Lines{"systemctl <stop> <web.service>", "systemctl <disable> <web.service>",
                   "systemctl <daemon-reload>", "systemctl <reset-failed> <web.service>"}));
  EXPECT_EQ(readFile(vendor / "web.service"), "vendor\n");
}

TEST(RemoveSystemdService, ANameSystemctlWouldReadAsAPatternIsOnlyRemoved) {
  // "*", "?" and square brackets are wildcards to systemctl, and a blank is not allowed in a unit
  // name. The file itself can have such a name, so it must still be removable.
  for (const std::string name : {"web*.service", "app?.service", "w[12].service", "a b.service"}) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / name, "unit\n");
    // This name fits the pattern web*.service: a stop or disable with the listed name would have
    // reached this unit as well.
    writeFile(dir / "web1.service", "other\n");

    EXPECT_EQ(removeSystemdService(name, dir.path(), runner).kind, RemoveKind::Removed) << name;
    EXPECT_EQ(runner.calls(), (Lines{"systemctl <daemon-reload>"})) << name;
    EXPECT_EQ(folderNames(dir.path()), (Lines{"web1.service"})) << name;
  }
}

TEST(RemoveSystemdService, AnInterruptedCallEndsTheSequence) {
  StandInTools tools;
  // Sleeps long enough for the call to be still running when the interruption comes. exec replaces
  // the shell, so ending the process ends the sleep as well and leaves no child behind.
  tools.writeTool("systemctl", "exec sleep 60");
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  struct InterruptAtOnce : CallWatcher {
    void starting(const std::vector<std::string>& argv) override { started.push_back(argv); }
    // Asks to quit from the start, so the very first call is interrupted.
    bool interruptRequested() override { return true; }
    void settling(std::string_view) override {}
    std::vector<std::vector<std::string>> started;
  } watcher;
  ProcessRunner runner(&watcher);

  const RemoveOutcome outcome = removeSystemdService("web.service", dir.path(), runner);

  EXPECT_TRUE(outcome.interrupted());
  // argv includes the program's name here, unlike the arguments passed to onCall.
  EXPECT_EQ(watcher.started, (std::vector<Lines>{{"systemctl", "stop", "web.service"}}));
  EXPECT_EQ(tools.calls(), (Lines{"systemctl <stop> <web.service>"}));
  // The interrupted stop ends everything: no disable follows, and the file stays where it was.
  EXPECT_EQ(folderNames(dir.path()), (Lines{"web.service"}));
}

TEST(RemoveSystemdService, FolderThatIsAFileGivesNotADirectory) {
  RecordingRunner runner;
  TempDir dir;
  writeFile(dir / "plain", "");
  const RemoveOutcome outcome = removeSystemdService("web.service", dir / "plain", runner);
  EXPECT_EQ(outcome.kind, RemoveKind::Refused);
  // The reason comes from the system, since a path cannot lead through a plain file; it differs
  // from the "no such file or directory" of an entry that is missing.
  EXPECT_EQ(outcome.error->text, "remove " + (dir / "plain/web.service") + ": not a directory");
}

}  // namespace
}  // namespace unit

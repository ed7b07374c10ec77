/*
 * Checks the PATH search and the interruptible wait for a child against real files and a real
 * process. The lookup tests build a throwaway tree, make it the working directory and compare both
 * the path and the exact error text. The wait test starts a long sleeper, has a descriptor end the
 * first wait, then kills the child and reaps it with a second.
 */
#include "process/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "process_fixtures.h"

namespace process {
namespace {

using fixtures::ScopedCwd;
using fixtures::StandInTools;
using fixtures::TempDir;
using fixtures::writeFile;

TEST(LookPath, TakesTheFirstExecutableRegularFileAndRefusesRelativeFinds) {
  TempDir root;
  for (const char* folder : {"empty", "plain", "folder", "tool", "later"}) {
    std::filesystem::create_directory(root / folder);
  }
  writeFile(root / "plain/systemctl", "#!/bin/sh\n", 0644);  // no execute bit
  std::filesystem::create_directory(root / "folder/systemctl");
  writeFile(root / "tool/systemctl", "#!/bin/sh\n", 0755);
  writeFile(root / "later/systemctl", "#!/bin/sh\n", 0755);
  // The bare "tool" and "plain" entries below resolve only from here; from another directory they
  // would give the not-found error instead of the refusal.
  const ScopedCwd cwd(root.path());

  const std::string notFound = "exec: \"systemctl\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"systemctl\": cannot run executable found relative to current directory";
  struct Case {
    std::string pathVariable;
    std::string path;
    std::string error;
  };
  // A relative find ends the search: "./tool" is refused although the absolute "later" after it
  // also holds an executable. "empty:plain" finds nothing executable, so it counts as not found.
  const Case cases[] = {
      {"", "", notFound},
      {root / "empty", "", notFound},
      {root / "plain" + ":" + (root / "folder"), "", notFound},
      {root / "plain:" + (root / "folder") + ":" + (root / "tool"), root / "tool/systemctl", ""},
      {root / "tool:" + (root / "later"), root / "tool/systemctl", ""},
      {root / "empty//:" + (root / "later/"), root / "later/systemctl", ""},
      {"tool", "", relative},
      {"./tool:" + (root / "later"), "", relative},
      {root / "empty:plain:tool", "", relative},
      {"empty:plain", "", notFound},
  };
  for (const Case& c : cases) {
    const Lookup found = lookPath("systemctl", c.pathVariable);
    EXPECT_EQ(found.path, c.path) << "PATH=" << c.pathVariable;
    EXPECT_EQ(found.error ? found.error->text : "", c.error) << "PATH=" << c.pathVariable;
  }
}

TEST(LookPath, EmptyEntryIsTheCurrentDirectoryAndIsRefused) {
  TempDir root;
  writeFile(root / "systemctl", "#!/bin/sh\n", 0755);
  const ScopedCwd cwd(root.path());
  const std::string relative =
      "exec: \"systemctl\": cannot run executable found relative to current directory";
  // The empty entry stands on both sides, last, first and in the middle.
  for (const char* pathVariable : {":", "/nonexistent:", ":/nonexistent", "/nonexistent::/x"}) {
    const Lookup found = lookPath("systemctl", pathVariable);
    ASSERT_TRUE(found.error) << "PATH=" << pathVariable;
    EXPECT_EQ(found.error->text, relative) << "PATH=" << pathVariable;
  }
}

TEST(WaitChildFor, EndsAtOnceWhenTheWakeDescriptorIsReadable) {
  StandInTools tools;
  // With exec the sleeper takes over the shell's pid, so the SIGKILL below leaves no sleep behind.
  tools.writeTool("systemctl", "exec sleep 60");
  const Started started = startChild("systemctl", {}, ChildOptions{});
  ASSERT_FALSE(started.error) << started.error->text;
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, started.pid, 0));
  // A starting count of 1 makes it readable from the outset, and it stays so because nothing here
  // reads it.
  const int wake = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(wake, 0);

  // No time limit: only the descriptor can end this wait.
  EXPECT_FALSE(waitChildFor(started.pid, pidFd, -1, wake));

  kill(started.pid, SIGKILL);
  // No wake descriptor this time: still readable, it could end this wait before the child's end is
  // seen.
  const std::optional<MaybeError> ended = waitChildFor(started.pid, pidFd, -1);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended ? (*ended)->text : "", "signal: killed");
  close(wake);
  if (pidFd >= 0) close(pidFd);
}

}  // namespace
}  // namespace process

#include "unit/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unit_fixtures.h"

namespace unit {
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
  const ScopedCwd cwd(root.path());

  const std::string notFound = "exec: \"systemctl\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"systemctl\": cannot run executable found relative to current directory";
  struct Case {
    std::string pathVariable;
    std::string path;
    std::string error;
  };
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
  for (const char* pathVariable : {":", "/nonexistent:", ":/nonexistent", "/nonexistent::/x"}) {
    const Lookup found = lookPath("systemctl", pathVariable);
    ASSERT_TRUE(found.error) << "PATH=" << pathVariable;
    EXPECT_EQ(found.error->text, relative) << "PATH=" << pathVariable;
  }
}

TEST(WaitChildFor, EndsAtOnceWhenTheWakeDescriptorIsReadable) {
  StandInTools tools;
  tools.writeTool("systemctl", "exec sleep 60");
  const Started started = startChild("systemctl", {}, ChildOptions{});
  ASSERT_FALSE(started.error) << started.error->text;
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, started.pid, 0));
  const int wake = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(wake, 0);

  // No time limit: only the descriptor can end this wait.
  EXPECT_FALSE(waitChildFor(started.pid, pidFd, -1, wake));

  kill(started.pid, SIGKILL);
  const std::optional<MaybeError> ended = waitChildFor(started.pid, pidFd, -1);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended ? (*ended)->text : "", "signal: killed");
  close(wake);
  if (pidFd >= 0) close(pidFd);
}

/// The whole file at `path`.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child runs on a stack of its own, which a sanitizer does not know: a sanitizer that
// looked at it on the way out (AddressSanitizer does before any call that does not return,
// such as the _exit after a failed exec) would take it for a damaged stack of the tool's and
// print a warning, the first time in a process, on whatever standard error the child has then:
// the program's output or the tool's terminal. Each test runs in a process of its own, so this
// failed exec is the process's first.
TEST(StartChild, AFailedExecWritesNothingToTheOutputOrToTheToolsStandardError) {
  StandInTools tools;
  const std::string noShebang = tools.bin() + "/systemctl";
  writeFile(noShebang, "this is not a program\n", 0755);
  const std::string output = tools.scratch("output");
  const std::string toolsError = tools.scratch("stderr");
  const int outputFd = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int errorFd = open(toolsError.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(outputFd, 0);
  ASSERT_GE(errorFd, 0);
  const int savedError = dup(2);
  dup2(errorFd, 2);
  const Started started = startChild("systemctl", {}, ChildOptions{.outputFd = outputFd});
  dup2(savedError, 2);
  close(savedError);
  close(errorFd);
  close(outputFd);

  ASSERT_TRUE(started.error);
  EXPECT_EQ(started.error->text, "fork/exec " + noShebang + ": exec format error");
  EXPECT_EQ(contentsOf(output), "");
  EXPECT_EQ(contentsOf(toolsError), "");
}

}  // namespace
}  // namespace unit

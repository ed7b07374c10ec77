/*
 * Checks runCommand, queryCommand and captureCommand against real child processes. Each test
 * builds a StandInTools, puts a small shell script under the name systemctl or journalctl where
 * the lookup will find it, starts it through one of the three functions and compares the error
 * text or the output. What a result cannot show, such as whether a process is gone or which
 * descriptors it holds, is read from /proc or from files the scripts leave behind. PATH, the
 * current directory, the signal mask and signal handling are state of the whole process or thread,
 * so a test that changes them puts them back before the next one runs.
 */
#include "process/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_fixtures.h"

namespace process {
namespace {

using fixtures::ScopedCwd;
using fixtures::ScopedEnv;
using fixtures::StandInTools;
using fixtures::TempDir;
using fixtures::writeFile;

TEST(RunCommand, ReportsHowTheProgramEnded) {
  StandInTools tools;
  struct Case {
    const char* body;
    std::string error;
  };
  // An empty `error` means success, that is, no error at all. The scripts signal $$, the shell
  // itself, so the death by signal is that of the program started and not of a child of it.
  // SIGABRT and SIGXCPU dump core by default; the core limit of 0 is there because the expected
  // texts carry no "(core dumped)".
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 1", "exit status 1"},
      {"exit 3", "exit status 3"},
      {"exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -HUP $$", "signal: hangup"},
      {"ulimit -c 0; kill -ABRT $$", "signal: aborted"},
      {"ulimit -c 0; kill -XCPU $$", "signal: CPU time limit exceeded"},
      {"kill -IO $$", "signal: I/O possible"},
  };
  // Never asks for an end, so a watched run must report exactly what an unwatched one does.
  struct NeverInterrupt : CallWatcher {
    void starting(const std::vector<std::string>&) override {}
    bool interruptRequested() override { return false; }
    void settling(std::string_view) override {}
  } watcher;
  for (const Case& c : cases) {
    tools.writeTool("systemctl", c.body);
    const MaybeError error = runCommand("systemctl", {"daemon-reload"});
    EXPECT_EQ(error ? error->text : "", c.error) << c.body;
    const MaybeError watched = runCommand("systemctl", {"daemon-reload"}, &watcher);
    EXPECT_EQ(watched ? watched->text : "", c.error) << c.body << " (watched)";
  }
}

// SIGINT ends the outer shell but not its child, which ignores it. The child can end only if the
// whole process group gets the SIGKILL that follows, so the test fails if just the started program
// is signalled.
TEST(RunCommand, AnInterruptEndsTheProgramAndWhatItStarted) {
  StandInTools tools;
  const std::string pids = tools.scratch("pids");
  // The program waits on a child that ignores SIGINT, as a stuck job may.
  tools.writeTool("systemctl", "sh -c 'trap \"\" INT; echo $$ >> " + pids +
                                   "; while :; do sleep 1; done' &\necho $$ >> " + pids + "\nwait");
  struct InterruptOnceStarted : CallWatcher {
    explicit InterruptOnceStarted(std::string file) : pidFile(std::move(file)) {}
    void starting(const std::vector<std::string>&) override {}
    bool interruptRequested() override {
      // Both processes are there before the interrupt.
      const std::string text = fixtures::readFile(pidFile);
      // Each process appends one line with its pid. The count is 0 when the watcher is asked
      // before the start, which lets the program start at all, and 1 while one of the two has yet
      // to write.
      return std::count(text.begin(), text.end(), '\n') == 2;
    }
    void settling(std::string_view) override {}
    std::string pidFile;
  } watcher(pids);

  const MaybeError error = runCommand("systemctl", {"stop", "x.service"}, &watcher);

  ASSERT_TRUE(error);
  EXPECT_TRUE(error->interrupted);
  std::istringstream in(fixtures::readFile(pids));
  for (pid_t pid; in >> pid;) {
    // Gone, or a zombie on its way out; SIGKILL takes effect when the process next runs.
    auto ended = [pid] {
      // The stat line reads like "4242 (sh) Z 1 ...", with the state right after the name in
      // parentheses. Empty text means that the process has no entry in /proc any more.
      const std::string state = fixtures::readFile("/proc/" + std::to_string(pid) + "/stat");
      return state.empty() || state.find(") Z ") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended()) << "process " << pid << " still runs";
  }
}

TEST(RunCommand, ReportsACoreDump) {
  StandInTools tools;
  const std::string crashDir = tools.scratch("crash");
  std::filesystem::create_directory(crashDir);
  // The shell crashes inside an empty directory of its own, so that a core file with a relative
  // name lands there and can be noticed. If the limit cannot be raised, the && chain stops before
  // the kill: the shell still ends with an error, the directory stays empty and the test is
  // skipped.
  tools.writeTool("systemctl", "cd '" + crashDir + "' && ulimit -c unlimited && kill -SEGV $$");
  const MaybeError error = runCommand("systemctl", {});
  ASSERT_TRUE(error);
  // Whether a core is written depends on the machine (core_pattern, limits); only then can
  // the exact text be known.
  if (std::filesystem::is_empty(crashDir)) {
    GTEST_SKIP() << "no core file was written here; got \"" << error->text << "\"";
  }
  EXPECT_EQ(error->text, "signal: segmentation fault (core dumped)");
}

TEST(RunCommand, ReportsStartFailuresAndLookupErrors) {
  StandInTools tools;
  const std::string noShebang = tools.bin() + "/systemctl";
  // Executable but with no "#!" line, so exec refuses it. A shell or execvp would fall back to
  // running it as a shell script; the expected error shows that this does not happen here.
  writeFile(noShebang, "this is not a program\n", 0755);
  MaybeError error = runCommand("systemctl", {"start", "x.service"});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "fork/exec " + noShebang + ": exec format error");

  // The script exists, yet the kernel answers "no such file" because its interpreter is missing.
  // The message still names the script.
  writeFile(noShebang, "#!/nonexistent/interpreter\n", 0755);
  error = runCommand("systemctl", {"start", "x.service"});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "fork/exec " + noShebang + ": no such file or directory");

  error = runCommand("journalctl", {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "exec: \"journalctl\": executable file not found in $PATH");

  // The systemctl file is still in the tools' directory, so it is the value of PATH alone that
  // makes the lookup fail.
  for (std::optional<std::string> path :
       {std::optional<std::string>{""}, std::optional<std::string>{}}) {
    const ScopedEnv noPath("PATH", path);
    error = runCommand("systemctl", {});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "exec: \"systemctl\": executable file not found in $PATH");
  }
}

TEST(RunCommand, DoesNotRunAProgramFoundRelativeToTheCurrentDirectory) {
  StandInTools tools;
  const std::string ran = tools.scratch("ran");
  tools.writeTool("systemctl", "touch '" + ran + "'");
  // An empty element of PATH stands for the current directory: ":" has two of them and
  // "/nonexistent:" ends with one. From inside the tools' directory each value therefore does lead
  // to the script, and the lookup has to refuse it rather than miss it.
  const ScopedCwd cwd(tools.bin());
  for (const char* pathVariable : {":", ".", "/nonexistent:"}) {
    const ScopedEnv path("PATH", std::string(pathVariable));
    const MaybeError error = runCommand("systemctl", {"start", "x.service"});
    ASSERT_TRUE(error) << "PATH=" << pathVariable;
    EXPECT_EQ(error->text,
              "exec: \"systemctl\": cannot run executable found relative to current directory");
  }
  // The error text alone would not prove that the script stayed unrun; its marker file and the
  // recorded calls do.
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_TRUE(tools.calls().empty());
}

TEST(RunCommand, LooksThePathUpAnewEachTime) {
  StandInTools tools;
  // A true result is an error here: no systemctl has been written yet. The false one below is
  // success.
  EXPECT_TRUE(runCommand("systemctl", {}));
  tools.writeSystemctl();
  EXPECT_FALSE(runCommand("systemctl", {}));
  TempDir other;
  writeFile(other / "systemctl", "#!/bin/sh\nexit 4\n", 0755);
  // Both directories now hold a systemctl, and the first in PATH wins, hence status 4.
  const ScopedEnv path("PATH", other.path() + ":" + tools.bin());
  ASSERT_TRUE(runCommand("systemctl", {}));
  EXPECT_EQ(runCommand("systemctl", {})->text, "exit status 4");
}

TEST(RunCommand, PassesArgumentsUnsplitAndDiscardsOutput) {
  StandInTools tools;
  // Fails unless all three standard streams are the null device.
  tools.writeTool("systemctl",
                  "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 9; "
                  "done; echo out; echo err >&2");
  // A space, an empty argument and a dollar sign would each be changed by a shell's splitting or
  // expansion. In the script, $$ stays the pid of the main shell even inside $(...), whose own
  // standard output is a pipe.
  const MaybeError error = runCommand("systemctl", {"enable", "a b.service", "", "$HOME"});
  EXPECT_FALSE(error) << error->text;
  EXPECT_EQ(tools.calls(),
            (std::vector<std::string>{"systemctl <enable> <a b.service> <> <$HOME>"}));
}

TEST(CaptureCommand, KeepsTheOrderOfStandardOutputAndErrorAcrossLargeOutput) {
  StandInTools tools;
  tools.writeTool("journalctl",
                  "i=0; while [ $i -lt 3000 ]; do echo \"out $i\"; echo \"err $i\" >&2; "
                  "i=$((i+1)); done; exit 1");
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  }
  // Strict alternation over 6000 lines holds only if both streams are read as one. The script's
  // exit status 1 must not cost any output.
  EXPECT_EQ(captureCommand("journalctl", {}).text, expected);
}

TEST(CaptureCommand, OutputBeyondTheLimitIsReadAndDropped) {
  StandInTools tools;
  // Past the limit, and a three-byte character across it: the cut never splits a character.
  tools.writeTool("journalctl",
                  "head -c 1048575 /dev/zero | tr '\\0' x; printf '\\344\\270\\255'; "
                  "head -c 3000000 /dev/zero; echo done >&2");
  // With 1048575 bytes of x, one byte is left below the limit of 1048576, too little for the
  // three-byte character. The text therefore ends before it, at captureLimit - 1.
  const Capture capture = captureCommand("journalctl", {});
  EXPECT_TRUE(capture.cut);
  EXPECT_EQ(capture.text, std::string(captureLimit - 1, 'x'));

  // Exactly captureLimit bytes: all are kept, and nothing was dropped, so `cut` stays false.
  tools.writeTool("journalctl", "head -c 1048576 /dev/zero | tr '\\0' y");
  const Capture exact = captureCommand("journalctl", {});
  EXPECT_FALSE(exact.cut);
  EXPECT_EQ(exact.text.size(), captureLimit);
}

TEST(CaptureCommand, FailuresGiveWhatWasCaptured) {
  StandInTools tools;
  // Three failures in turn: no such program, a program killed after it printed, and a file that
  // exec refuses.
  EXPECT_EQ(captureCommand("systemctl", {}).text, "");
  tools.writeTool("systemctl", "printf 'partial'; kill -KILL $$");
  EXPECT_EQ(captureCommand("systemctl", {}).text, "partial");
  writeFile(tools.bin() + "/systemctl", "not a program\n", 0755);
  EXPECT_EQ(captureCommand("systemctl", {}).text, "");
}

// The tool keeps descriptors of its own (the terminal among them), blocks signals in some
// threads and ignores or handles others; none of that may reach a program it starts.
TEST(CaptureCommand, ProgramInheritsNoDescriptorsSignalMaskOrIgnoredSignals) {
  StandInTools tools;
  const std::string marker = tools.scratch("inherited-marker");
  writeFile(marker, "");
  const int leaked = open(marker.c_str(), O_RDONLY);  // deliberately not close-on-exec
  // A number below 3 would be a standard stream, which the program gets replaced anyway, and the
  // test would prove nothing.
  ASSERT_GE(leaked, 3);
  sigset_t blocked;
  sigset_t oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  // A blocked mask and ignored signals both survive fork and exec, while handlers are reset by
  // exec. Without a deliberate reset in the child, these settings would show up in the program's
  // status.
  pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
  struct sigaction ignore {};
  struct sigaction oldUsr2 {};
  struct sigaction oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &oldUsr2);
  sigaction(SIGPIPE, &ignore, &oldPipe);

  tools.writeTool("systemctl",
                  "for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink $f)\"; done\n"
                  "exec grep -E '^Sig(Blk|Ign):' /proc/self/status");
  const std::string output = captureCommand("systemctl", {}).text;

  // Restored before the checks, so that the rest of the test program runs with its former signal
  // settings whatever they find.
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  close(leaked);

  EXPECT_NE(output.find("fd 0 /dev/null\n"), std::string::npos) << output;
  EXPECT_NE(output.find("fd 1 pipe:"), std::string::npos) << output;
  EXPECT_EQ(output.find(marker), std::string::npos) << output;
  EXPECT_NE(output.find("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"),
            std::string::npos)
      << output;
}

TEST(CaptureCommand, RunsSafelyFromSeveralThreadsAtOnce) {
  StandInTools tools;
  // The pause between the two lines makes runs of different threads overlap, so output that
  // strayed into another thread's capture would show.
  tools.writeTool("systemctl", "echo \"begin $1\"; sleep 0.05; echo \"end $1\" >&2");
  constexpr int threads = 4;
  constexpr int rounds = 5;
  // Sized before the threads start, and each thread appends to its own element, so no lock is
  // needed. The results are read after the join.
  std::vector<std::vector<std::string>> outputs(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &outputs] {
      for (int r = 0; r < rounds; ++r) {
        const std::string id = std::to_string(t) + "." + std::to_string(r);
        outputs[t].push_back(captureCommand("systemctl", {id}).text);
        // A plain run in between, as the interface thread does while details load.
        runCommand("systemctl", {"x"});
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < threads; ++t) {
    for (int r = 0; r < rounds; ++r) {
      const std::string id = std::to_string(t) + "." + std::to_string(r);
      EXPECT_EQ(outputs[t][r], "begin " + id + "\nend " + id + "\n");
    }
  }
}

TEST(Programs, RunWithSystemdsColoursAndLinksOff) {
  StandInTools tools;
  tools.writeTool("systemctl", "env | grep '^SYSTEMD_' | sort");
  // As `sudo -E` passes on an administrator's settings.
  const ScopedEnv colours("SYSTEMD_COLORS", "1");
  const ScopedEnv links("SYSTEMD_URLIFY", "yes");
  const ScopedEnv other("SYSTEMD_EDITOR", "vi");
  // The two settings are forced to 0 although the environment sets them otherwise; the unrelated
  // variable passes through unchanged. The script's sort fixes the order.
  const std::string expected = "SYSTEMD_COLORS=0\nSYSTEMD_EDITOR=vi\nSYSTEMD_URLIFY=0\n";

  EXPECT_EQ(captureCommand("systemctl", {"status"}).text, expected);
  EXPECT_EQ(queryCommand("systemctl", {"show"}).text, expected);
}

TEST(QueryCommand, GivesStandardOutputAloneAndHowItEnded) {
  StandInTools tools;
  tools.writeTool("systemctl", "echo Id=a.service; echo warning >&2; exit 3");
  const QueryOutput output = queryCommand("systemctl", {"show", "a.service"});
  EXPECT_EQ(output.text, "Id=a.service\n");
  ASSERT_TRUE(output.error);
  EXPECT_EQ(output.error->text, "exit status 3");
  EXPECT_EQ(queryCommand("no-such-program-here", {}).error->text,
            "exec: \"no-such-program-here\": executable file not found in $PATH");
}

// However the tool ends, a SIGKILL included, the programs it started end with it: a hanging
// systemctl must not stay behind.
TEST(RunCommand, TheProgramEndsWhenTheToolIsKilled) {
  StandInTools tools;
  const std::string pidFile = tools.scratch("pid");
  // The rename makes the pid appear in one step, so the reader never sees a file that is still
  // empty or half written. exec keeps the pid, which then belongs to the sleep itself.
  tools.writeTool("systemctl", "echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile +
                                   "; exec sleep 600");
  // A forked copy plays the tool, so that it can be killed without ending the test program. It
  // leaves by _exit, which runs no destructors and no exit handlers of the copy.
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    runCommand("systemctl", {"stop", "x.service"});
    _exit(0);
  }
  std::string pid;
  for (int i = 0; i < 6000 && pid.empty(); ++i) {
    pid = fixtures::readFile(pidFile);
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(pid.empty()) << "the program never started";
  // SIGKILL cannot be caught, so the copy has no chance to clean up: whatever ends the program
  // must have been arranged before this point.
  kill(tool, SIGKILL);
  int status = 0;
  waitpid(tool, &status, 0);
  // The program is killed too (gone, or a zombie until the system reaps it).
  const std::string stat = "/proc/" + std::to_string(std::stoi(pid)) + "/stat";
  bool ended = false;
  for (int i = 0; i < 6000 && !ended; ++i) {
    const std::string text = fixtures::readFile(stat);
    // The name in parentheses may itself contain a parenthesis, so the last one is sought. The
    // state letter is two characters on, as in "77 (sleep) Z".
    const std::size_t close = text.rfind(')');
    ended = text.empty() || (close != std::string::npos && text.compare(close + 2, 1, "Z") == 0);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "the program outlived the tool";
  // Keeps a failed test from leaving a ten-minute sleep behind.
  if (!ended) kill(std::stoi(pid), SIGKILL);
}

}  // namespace
}  // namespace process

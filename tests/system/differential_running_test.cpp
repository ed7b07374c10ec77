// The commands the form accepts against the systemd in the container: the arguments the
// running program receives, read from /proc/PID/cmdline, must be the ones typed.
//
// TOLVANE_DIFF_SEED sets the seed (printed on every run); TOLVANE_DIFF_RUN_CASES the number of
// commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "container.h"
#include "differential.h"
#include "unit/creation.h"
#include "unit/removal.h"
#include "unit/rules.h"

namespace systemtest {
namespace {

// --- What the running program receives ---------------------------------------------------

/// Commands that keep running, "/bin/sh -c 'sleep 3000; :' ARGUMENTS" (the shell waits for the
/// sleep, so its own arguments stay in /proc/PID/cmdline), the shell run under names and folders
/// that need quotes, escapes and specifiers, with arguments full of "$", "$$", "${X}", "%" and
/// escapes.
class RunningGenerator {
 public:
  explicit RunningGenerator(unsigned long long seed) : random_(seed) {}

  /// The folder under which the holders (links to /bin/sh) lie.
  static constexpr std::string_view holders = "/opt/tolvane-run";
  /// Where the holders lie, as each must exist in the container.
  static std::vector<std::string> holderPaths() {
    // These are the names on disk, after quotes, escapes and specifiers are undone: "a%b" is what
    // "a%%b" in the programs stands for, and "$V" also serves "\\x24V". A program added below this
    // folder needs its holder here, or its unit has nothing to run.
    const std::string base(holders);
    return {base + "/run",      base + "/my app/run", base + "/$V/run",  base + "/a%b/run",
            base + "/日本/run", base + "/${V}/run",   base + "/a$$b/run"};
  }

  FieldSet next() {
    FieldSet set;
    set.description = "running " + any(arguments);
    set.user = any(users);
    std::string prefix = any(prefixes);
    // The second draw happens only when the prefix has neither "@" nor ":". For such a prefix a
    // variable program comes up in 10% of 40%, or 4% of the commands, which keeps a few refusals
    // in the run without wasting many cases.
    const bool mayHoldVariables =
        prefix.find_first_of("@:") != std::string::npos || chance(10);  // else refused
    set.command = prefix + (mayHoldVariables && chance(40) ? any(variablePrograms) : any(programs));
    // With "@" systemd takes the word after the path as argv[0]. Without this extra word "-c"
    // would be used up as the name, and the shell would look for a script file called "sleep 3000;
    // :".
    if (prefix.find('@') != std::string::npos) set.command += " " + any(arguments);  // argv[0]
    set.command += " -c " + any(scripts);
    // One to six arguments. The shell takes the first as its $0 and the others as parameters, and
    // the script uses none of them, so their content cannot disturb it.
    const int count = 1 + pick(5);
    for (int i = 0; i < count; ++i) set.command += any(separators) + any(arguments);
    set.currentDirectory = "/";
    return set;
  }

 private:
  inline static const std::vector<std::string> users = {"root", "", "0", "nobody"};
  inline static const std::vector<std::string> prefixes = {"",    "",   "",  "-", ":", "@",
                                                           "-@:", ":@", "+", "!", "-+"};
  // Where the same holder appears twice, the spellings must decode to one path: the quoted "my
  // app" and my\x20app both mean the folder with a blank in its name.
  inline static const std::vector<std::string> programs = {"/bin/sh",
                                                           "sh",
                                                           "/opt/tolvane-run/run",
                                                           "\"/opt/tolvane-run/my app/run\"",
                                                           "/opt/tolvane-run/my\\x20app/run",
                                                           "/opt/tolvane-run/$V/run",
                                                           "/opt/tolvane-run/\\x24V/run",
                                                           "/opt/tolvane-run/a%%b/run",
                                                           "/opt/tolvane-run/日本/run"};
  // Programs that substitution would change as argv[0]: for "@" and ":" only.
  inline static const std::vector<std::string> variablePrograms = {
      "/opt/tolvane-run/${V}/run", "/opt/tolvane-run/a$$b/run", "'/opt/tolvane-run/a$$b/run'"};
  // Three spellings of one script. Each must decode to exactly "sleep 3000; :", because the test
  // recognises a started program by that argument. The closing ":" gives the shell something to do
  // after the sleep, so it cannot replace itself with sleep and lose its arguments.
  inline static const std::vector<std::string> scripts = {"'sleep 3000; :'", "\"sleep 3000; :\"",
                                                          "sleep\\s3000;\\s:"};
  inline static const std::vector<std::string> separators = {" ", "  ", "\t"};
  // Each must arrive literally, with no variable replaced: $HOME as five characters, and \x24HOME
  // and \044{HOME}, which turn into a dollar form only once decoded, as $HOME and ${HOME}.
  // Specifiers are still resolved, so $%n arrives as a dollar and the unit's name. The same list
  // supplies argv[0] after "@" and the end of the description.
  inline static const std::vector<std::string> arguments = {"cost",
                                                            "$5",
                                                            "pa$$word",
                                                            "$HOME",
                                                            "${HOME}",
                                                            "$",
                                                            "$$",
                                                            "$$$",
                                                            "${X}",
                                                            "${HOME}x",
                                                            "a$b",
                                                            "$VAR",
                                                            "${",
                                                            "$}",
                                                            "${HOME",
                                                            "$${HOME}",
                                                            "$HOME$HOME",
                                                            "$INVOCATION_ID",
                                                            "'$HOME'",
                                                            "\"${HOME} x\"",
                                                            "\\x24HOME",
                                                            "\\044{HOME}",
                                                            "\\u0024\\u0024",
                                                            "$%n",
                                                            "%n",
                                                            "%%",
                                                            "50%",
                                                            "%%{HOME}",
                                                            "\\x41",
                                                            "\\u00e9",
                                                            "'a b'",
                                                            "\\;",
                                                            "日本語",
                                                            "\"\"",
                                                            "\\s",
                                                            "$\\x41"};

  int pick(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  const std::string& any(const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random_)];
  }

  // Advanced by every draw. How many draws a command takes depends on the earlier ones, so a
  // change in one command shifts all that follow it.
  std::mt19937_64 random_;
};

int runningCasesFromEnvironment() {
  if (const char* text = std::getenv("TOLVANE_DIFF_RUN_CASES"); text != nullptr && *text != '\0') {
    // atoi gives 0 for text that is no number, so such a value, zero and negative ones all run a
    // single case.
    return std::max(1, std::atoi(text));
  }
  return 80;
}

/// The arguments in a /proc/PID/cmdline: NUL after each.
std::vector<std::string> commandLineArguments(const std::string& cmdline) {
  std::vector<std::string> argv;
  std::size_t from = 0;
  // Searching for the terminator keeps empty arguments: "a", NUL, NUL, "b", NUL gives "a", "" and
  // "b". Text after the last NUL is dropped, and empty input gives no arguments.
  for (std::size_t nul; (nul = cmdline.find('\0', from)) != std::string::npos; from = nul + 1) {
    argv.push_back(cmdline.substr(from, nul - from));
  }
  return argv;
}

// A file that cannot be opened reads as empty text, so a program that never ran shows up in the
// comparison as a difference. Binary mode keeps the bytes as they are.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The container's root seen from here.
std::string containerRoot() { return "/proc/" + std::to_string(containerLeader()) + "/root"; }

/// Writes each of `caseCount` generated commands of `seed` that the rules accept as a unit
/// MARKER-N.service into the container's unit folder; counts the refused.
void writeAcceptedCommands(unsigned long long seed, int caseCount, const std::string& marker,
                           std::vector<unit::ServiceConfig>& started, int& refused) {
  const std::string root = containerRoot();
  RunningGenerator generator(seed);
  for (int i = 0; i < caseCount; ++i) {
    // Drawn for every case, refused or not, so raising the number of cases keeps the earlier
    // commands of a seed the same.
    const FieldSet set = generator.next();
    // The number in the name is that of the case, while the files in FOLDER are numbered by
    // position in `started`. If case 1 is refused, started[1] is MARKER-2.service and its files
    // are 1.want, 1.cmdline and 1.cwd.
    unit::ServiceConfig conf{marker + std::to_string(i) + ".service", set.description, set.user,
                             set.command,
                             unit::workingDirectoryFor(set.command, set.currentDirectory)};
    if (unit::checkServiceConfig(conf)) {
      ++refused;
      continue;
    }
    std::ofstream file(root + "/etc/systemd/system/" + conf.Name, std::ios::binary);
    file << unit::renderUnitFile(conf);
    // Leaves only this function, so the caller has to wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(file.good()) << "writing " << conf.Name;
    started.push_back(conf);
  }
}

/// Writes the units' names into FOLDER/units, and the working directory each should run in into
/// FOLDER/N.want, for the container to resolve its links (/bin may be a link to /usr/bin).
void writeUnitsAndTheirDirectories(const std::string& folder,
                                   const std::vector<unit::ServiceConfig>& started) {
  const std::string root = containerRoot();
  std::string list;
  // The order of the lines is the numbering: the shell loop that collects the results counts them
  // as it reads. The last line needs its newline too, as the shell's read reports failure on an
  // unfinished line and the loop would skip that unit.
  for (const unit::ServiceConfig& conf : started) list += conf.Name + "\n";
  {
    std::ofstream units(root + folder + "/units");
    units << list;
  }
  SpecifierValues specifiers;
  for (std::size_t i = 0; i < started.size(); ++i) {
    std::ofstream want(root + folder + "/" + std::to_string(i) + ".want", std::ios::binary);
    // A specifier without a value gives "", which simplify turns into "."; the container's shell,
    // standing in FOLDER, then resolves that to FOLDER itself.
    want << simplify(
        resolve(started[i].WorkingDirectory, specifiers.forUnit(started[i].Name)).value_or(""));
  }
}

/// Each running program's arguments and working directory, as the container's shell saved them
/// into FOLDER/N.cmdline and N.cwd, against those typed and wanted.
void compareWithRunning(const std::string& folder,
                        const std::vector<unit::ServiceConfig>& started) {
  const std::string root = containerRoot();
  SpecifierValues specifiers;
  for (std::size_t i = 0; i < started.size(); ++i) {
    const unit::ServiceConfig& conf = started[i];
    const std::map<char, std::string> values = specifiers.forUnit(conf.Name);
    // The expectation starts from the text as typed, not from the rendered unit file, so a mistake
    // in quoting or escaping on the way to the file shows up as a difference.
    const unit::CommandReading typed = unit::readCommandLine(conf.Command);
    std::vector<std::string> expected;
    for (const std::string& word : typed.line.argv) {
      // Done after the command is split, so a value with blanks stays one argument. %%{HOME}
      // becomes %{HOME} and 50% stays as it is.
      const std::optional<std::string> argument = resolve(word, values);
      // A missing value is a gap in the test's table, so this ends the whole comparison, while a
      // real mismatch below is only recorded and the next unit is still checked.
      ASSERT_TRUE(argument) << "a specifier the test has no value for: " << describe(conf);
      expected.push_back(*argument);
    }
    const std::string base = root + folder + "/" + std::to_string(i);
    // The kernel's list begins with argv[0], so the name the program was given is compared along
    // with its arguments.
    const std::vector<std::string> received = commandLineArguments(readWhole(base + ".cmdline"));
    std::string cwd = readWhole(base + ".cwd");
    // readlink and realpath each end their output with a newline that is not part of the path.
    if (cwd.ends_with('\n')) cwd.pop_back();
    std::string expectedCwd = readWhole(base + ".wantcwd");
    if (expectedCwd.ends_with('\n')) expectedCwd.pop_back();
    std::ostringstream difference;
    if (received != expected) {
      difference << " [argv";
      for (const std::string& arg : received) difference << " " << printable(arg);
      difference << " instead of";
      for (const std::string& arg : expected) difference << " " << printable(arg);
      difference << "]";
    }
    if (cwd != expectedCwd) {
      difference << " [working directory " << printable(cwd) << " instead of "
                 << printable(expectedCwd) << "]";
    }
    // Empty text means both checks agreed. Gathering them first puts a wrong argument and a wrong
    // directory of the same unit into one message.
    EXPECT_EQ(difference.str(), "")
        << "the running program received otherwise what was typed: " << describe(conf)
        << "; the file said ExecStart=" << printable(unit::execStartValue(conf.Command));
  }
}

// systemd substitutes variables when it starts the program, after systemctl show and D-Bus
// have shown the arguments: only the running process tells what the program received.
TEST_F(RulesAgainstSystemd, EveryAcceptedCommandReachesTheRunningProgramAsTyped) {
  const unsigned long long seed = seedFromEnvironment();
  const int caseCount = runningCasesFromEnvironment();
  std::cout << "seed " << seed << " (TOLVANE_DIFF_SEED=" << seed << " repeats this run)\n";
  RecordProperty("seed", std::to_string(seed));

  // Not taken from the seed, so repeating a seed still gets unit names and a folder of its own.
  // What %n resolves to therefore differs between two runs of one seed.
  const std::string run = std::to_string(std::random_device{}() % 1000000);
  const std::string marker = "tolvane-run-" + run + "-";
  const std::string folder = "/tmp/" + marker + "out";
  // Both folders are registered before they are made, so an assertion that ends the test early
  // cannot skip this.
  removeAfterwards(std::string(RunningGenerator::holders));
  removeAfterwards(folder);
  struct StopUnits {
    std::string marker;
    ~StopUnits() {
      // Runs however the test body is left, also after a failed ASSERT. The units are stopped
      // while their files still exist, and the reload comes after the files are gone, so systemd
      // forgets them. Semicolons let each step run even if the one before failed. The quoted
      // patterns are for systemctl to match; the one for rm is unquoted, as the shell must expand
      // it.
      shellInContainer("systemctl stop '" + marker + "*.service'; rm -f /etc/systemd/system/" +
                       marker + "*.service; systemctl reset-failed '" + marker +
                       "*.service'; systemctl daemon-reload");
    }
  } stopUnits{marker};

  std::string makeHolders = "mkdir -p " + folder;
  for (const std::string& path : RunningGenerator::holderPaths()) {
    const std::string directory = path.substr(0, path.rfind('/'));
    // Single quotes keep the shell from expanding $V, ${V} and $$ in the holder names; a holder
    // path must therefore not contain a single quote itself. The chain of && makes any failed step
    // show in the exit code.
    makeHolders += " && mkdir -p '" + directory + "' && ln -sf /bin/sh '" + path + "'";
  }
  ASSERT_EQ(shellInContainer(makeHolders).exitCode, 0) << makeHolders;

  std::vector<unit::ServiceConfig> started;
  int refused = 0;
  ASSERT_NO_FATAL_FAILURE(writeAcceptedCommands(seed, caseCount, marker, started, refused));
  // With nothing accepted, the comparison would loop over no units and pass without having tested
  // anything.
  ASSERT_FALSE(started.empty());
  // systemd reads the new files only on a reload, so this has to come between writing and starting
  // them.
  ASSERT_EQ(runInContainer({"systemctl", "daemon-reload"}).exitCode, 0);
  std::vector<std::string> start = {"systemctl", "start"};
  for (const unit::ServiceConfig& conf : started) start.push_back(conf.Name);
  writeUnitsAndTheirDirectories(folder, started);
  // One call starts all units. A failure is recorded but does not end the test, so the comparison
  // can still tell which command was affected.
  const RunResult startResult = runInContainer(start);
  EXPECT_EQ(startResult.exitCode, 0) << startResult.output;

  // Each unit has settled when its main process runs the shell's script, or when it is no
  // longer starting or running.
  const std::string settled =
      "n=0; while read -r u; do "
      "pid=$(systemctl show -p MainPID --value \"$u\"); "
      "state=$(systemctl show -p ActiveState --value \"$u\"); "
      "if [ \"$pid\" != 0 ] && tr '\\0' '\\n' < /proc/$pid/cmdline 2>/dev/null | "
      "grep -qxF 'sleep 3000; :'; then n=$((n+1)); "
      "elif [ \"$state\" != active ] && [ \"$state\" != activating ]; then n=$((n+1)); fi; "
      "done < " +
      folder + "/units; echo $n";
  // The script must match a whole argument, because a main process can already have a PID before
  // it has become the shell. A unit that failed counts as settled too: with three units of which
  // one failed, the output is still "3", and the failure is left to the comparison.
  EXPECT_TRUE(waitForOutput(settled, std::to_string(started.size()) + "\n"));
  // Must run while the programs are alive, as /proc/PID goes away with the process. For a unit
  // without a main process the PID is 0, nothing can be read, and the redirections leave empty
  // files. The loop ends with the successful counting step, so the exit code reports a missing
  // folder or list, not a single unreadable process.
  ASSERT_EQ(shellInContainer("cd " + folder +
                             " && i=0; while read -r u; do "
                             "pid=$(systemctl show -p MainPID --value \"$u\"); "
                             "cat /proc/$pid/cmdline > $i.cmdline 2>/dev/null; "
                             "readlink /proc/$pid/cwd > $i.cwd 2>/dev/null; "
                             "realpath -- \"$(cat $i.want)\" > $i.wantcwd; "
                             "i=$((i+1)); done < units")
                .exitCode,
            0);

  ASSERT_NO_FATAL_FAILURE(compareWithRunning(folder, started));
  // Each case is either started or refused, so the last two numbers add up to the first. "running"
  // counts the units handed to systemctl start, not those found alive.
  std::cout << "seed " << seed << ": cases " << caseCount << ", running " << started.size()
            << ", refused " << refused << "\n";
  RecordProperty("running", static_cast<int>(started.size()));
  RecordProperty("refused", refused);
}

}  // namespace
}  // namespace systemtest

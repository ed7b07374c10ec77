// The form's rules against the systemd in the container: a seeded generator makes field sets
// from a hostile alphabet; every set the rules accept is written as a unit file, and systemd,
// after one daemon-reload, must hold exactly what was typed (its load state, ExecStartEx,
// WorkingDirectory, Description and User over D-Bus) and log no warning about the file beyond a
// short list that leaves the meaning as typed. Refused sets whose lines are single lines are
// written too, and those systemd reads as typed are reported (not failed) as false refusals.
//
// TOLVANE_DIFF_SEED sets the seed (printed on every run); TOLVANE_DIFF_CASES the number of sets.

#include "differential.h"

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
#include "json_reader.h"
#include "unit/creation.h"
#include "unit/removal.h"
#include "unit/rules.h"

namespace systemtest {
namespace {

/// What systemd must hold when it reads the unit as typed.
struct Expected {
  // The fields hold final values, with specifiers resolved and paths simplified, because that is
  // the form in which systemd gives them back.
  std::string description;
  std::string user;
  std::string workingDirectory;
  // Kept apart from `argv[0]`, since the two can differ: with the prefix "@" the second word of
  // the line becomes `argv[0]`.
  std::string path;
  std::vector<std::string> argv;
  // The names systemd uses in ExecStartEx for what the prefixes mean. A set, because neither their
  // order nor a repetition matters.
  std::set<std::string> flags;
};

std::optional<Expected> expectedReading(const unit::ServiceConfig& conf,
                                        const SpecifierValues& specifiers) {
  const std::map<char, std::string> values = specifiers.forUnit(conf.Name);
  Expected expected;
  const std::optional<std::string> description =
      resolve(unit::unitFileValue(conf.Description), values);
  if (!description) return std::nullopt;
  // Without a description (also one that resolves to nothing, "%i"), systemd shows the name.
  expected.description = description->empty() ? conf.Name : *description;
  expected.user = unit::unitFileValue(conf.User);
  const std::optional<std::string> directory = resolve(conf.WorkingDirectory, values);
  if (!directory) return std::nullopt;
  expected.workingDirectory = simplify(*directory);

  // systemd holds the arguments as the file has them, before it substitutes variables: the
  // command as written ("$" doubled), not as typed.
  const unit::CommandReading reading = unit::readCommandLine(unit::execStartValue(conf.Command));
  const std::optional<std::string> program = resolve(reading.line.program, values);
  if (!program) return std::nullopt;
  expected.path = simplify(*program);
  for (std::size_t i = 0; i < reading.line.argv.size(); ++i) {
    const std::optional<std::string> argument = resolve(reading.line.argv[i], values);
    if (!argument) return std::nullopt;
    expected.argv.push_back(*argument);
  }
  const std::string& prefixes = reading.line.prefixes;
  if (prefixes.find('-') != std::string::npos) expected.flags.insert("ignore-failure");
  if (prefixes.find('+') != std::string::npos) expected.flags.insert("privileged");
  if (prefixes.find(':') != std::string::npos) expected.flags.insert("no-env-expand");
  const auto bangs = std::count(prefixes.begin(), prefixes.end(), '!');
  if (bangs == 2) {
    expected.flags.insert("ambient");
  } else if (bangs == 1) {
    expected.flags.insert("no-setuid");
  }
  return expected;
}

/// What systemd holds, read over D-Bus.
struct Held {
  std::string loadState;
  std::string description;
  std::string user;
  std::string workingDirectory;
  // `paths`, `argvs` and `flags` run in parallel: the same index is the same command. `readBack`
  // extends the three together, which `differences` relies on when it takes index 0 of each.
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::set<std::string>> flags;
  // Stays empty in what `readBack` returns; the test adds the journal lines afterwards.
  std::vector<std::string> warnings;
  // Set last, once an answer with a LoadState was read. While it is false the other fields are
  // just their defaults.
  bool complete = false;
};

/// The manager's warnings that leave the meaning as typed.
bool isHarmlessWarning(std::string_view line) {
  // User=nobody is what was asked for; systemd only says it is not safe.
  return line.find("Special user nobody configured, this is not safe!") != std::string_view::npos;
}

/// Where systemd's reading differs from `expected`: empty when it read the unit as typed.
std::string differences(const Expected& expected, const Held& held) {
  // Collects all deviations instead of stopping at the first, each in its own brackets, so that
  // one failure shows the full picture. The same text serves accepted sets, where it must be
  // empty, and refused ones, where empty means systemd would have read them as typed.
  std::ostringstream out;
  if (!held.complete) out << " [D-Bus could not read the unit]";
  if (held.loadState != "loaded") out << " [LoadState " << held.loadState << "]";
  if (held.description != expected.description) {
    out << " [Description " << printable(held.description) << " instead of "
        << printable(expected.description) << "]";
  }
  if (held.user != expected.user) {
    out << " [User " << printable(held.user) << " instead of " << printable(expected.user) << "]";
  }
  if (held.workingDirectory != expected.workingDirectory) {
    out << " [WorkingDirectory " << printable(held.workingDirectory) << " instead of "
        << printable(expected.workingDirectory) << "]";
  }
  // Anything but one command means the line was split up or dropped. The details are compared only
  // for exactly one, which also guards the accesses to index 0 below.
  if (held.paths.size() != 1) {
    out << " [" << held.paths.size() << " commands]";
  } else {
    // A later systemd may look a bare program name up when it loads the unit.
    const bool relative = !expected.path.starts_with('/');
    const auto samePath = [&](const std::string& got, const std::string& want) {
      // With "sleep" expected, "/usr/bin/sleep" is accepted as well. The slash in front of the
      // name keeps "/usr/bin/nosleep" from matching.
      return got == want || (relative && got.ends_with("/" + want));
    };
    if (!samePath(held.paths[0], expected.path)) {
      out << " [program " << printable(held.paths[0]) << " instead of " << printable(expected.path)
          << "]";
    }
    // A copy, so that a looked-up `argv[0]` can be levelled with the expected one before the
    // comparison while the message still prints what systemd really holds.
    std::vector<std::string> argv = held.argvs[0];
    if (relative && !argv.empty() && expected.argv.size() == argv.size() &&
        !expected.argv.empty() && samePath(argv[0], expected.argv[0])) {
      argv[0] = expected.argv[0];
    }
    if (argv != expected.argv) {
      out << " [argv";
      for (const std::string& arg : held.argvs[0]) out << " " << printable(arg);
      out << " instead of";
      for (const std::string& arg : expected.argv) out << " " << printable(arg);
      out << "]";
    }
    if (held.flags[0] != expected.flags) out << " [other prefixes]";
  }
  for (const std::string& warning : held.warnings) {
    if (!isHarmlessWarning(warning)) out << " [warning: " << warning << "]";
  }
  return out.str();
}

/// The D-Bus object path of unit `name` (sd-bus's label escaping).
std::string unitObjectPath(std::string_view name) {
  std::string path = "/org/freedesktop/systemd1/unit/";
  for (const char c : name) {
    // Letters and digits stay, any other byte becomes "_" and two hex digits: "a-3.service" gives
    // "a_2d3_2eservice". The buffer fits exactly that and the terminator, and the cast to
    // `unsigned char` keeps bytes above 0x7F at two digits.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      path.push_back(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "_%02x", static_cast<unsigned char>(c));
      path += buffer;
    }
  }
  return path;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the end of the text adds no empty last line, and empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Items that are no strings are passed over, and a value that is no array gives an empty list. A
// malformed answer thus surfaces as a difference in `differences`, not as a crash.
std::vector<std::string> stringsOf(const Json& value) {
  std::vector<std::string> out;
  if (const JsonArray* items = value.array()) {
    for (const Json& item : *items) {
      if (const std::string* s = item.string()) out.push_back(*s);
    }
  }
  return out;
}

/// The value of property `name` in busctl's answer to GetAll, or nothing.
const Json* property(const Json& answer, std::string_view name) {
  // busctl wraps the reply twice: the outer "data" is the list of return values, whose only entry
  // here is the object of properties, and each property is again an object with "type" and "data".
  // The pointer returned leads into `answer`, which must stay alive.
  const Json* data = answer.member("data");
  if (data == nullptr || data->array() == nullptr || data->array()->empty()) return nullptr;
  const Json* variant = data->array()->front().member(name);
  return variant == nullptr ? nullptr : variant->member("data");
}

std::string stringProperty(const Json& answer, std::string_view name) {
  const Json* value = property(answer, name);
  // A missing property and an empty one look the same here; `readBack` therefore checks LoadState
  // with `property` first.
  return value != nullptr && value->string() ? *value->string() : std::string();
}

/// Reads what systemd holds for each of `names`: all its properties in one GetAll call per
/// unit, a few at a time, each answer into a file of its own.
std::vector<Held> readBack(const std::vector<std::string>& names, const std::string& run) {
  // The container's file system as seen from this side, through its pid 1. Files can be written
  // and read there directly, without starting a program in the container for each.
  const std::string root = "/proc/" + std::to_string(containerLeader()) + "/root";
  const std::string folder = "/tmp/tolvane-diff-" + run;
  std::filesystem::create_directories(root + folder);
  {
    // The inner block closes the list, and so flushes it, before the shell command reads it. A
    // line is the index and the object path; such a path holds only letters, digits, "_" and "/",
    // so xargs finds no quotes or backslashes to interpret.
    std::ofstream list(root + folder + "/units");
    for (std::size_t i = 0; i < names.size(); ++i) {
      list << i << " " << unitObjectPath(names[i]) << "\n";
    }
  }
  shellInContainer("cd " + folder +
                   " && xargs -P 4 -L 1 sh -c 'busctl --json=short call "
                   "org.freedesktop.systemd1 \"$1\" org.freedesktop.DBus.Properties GetAll s \"\" "
                   "> \"$0.json\" 2>/dev/null' < units");
  std::vector<Held> held(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::ifstream in(root + folder + "/" + std::to_string(i) + ".json");
    std::ostringstream text;
    text << in.rdbuf();
    // The temporary text lives until the end of this statement, long enough for the reader's view
    // of it.
    const std::optional<Json> answer = JsonReader(text.str()).read();
    // A call that failed leaves an empty or missing file, which parses to nothing. The entry then
    // keeps `complete` false, and `differences` reports it.
    if (!answer || property(*answer, "LoadState") == nullptr) continue;
    Held& h = held[i];
    h.loadState = stringProperty(*answer, "LoadState");
    h.description = stringProperty(*answer, "Description");
    h.workingDirectory = stringProperty(*answer, "WorkingDirectory");
    h.user = stringProperty(*answer, "User");
    if (const Json* commands = property(*answer, "ExecStartEx"); commands && commands->array()) {
      for (const Json& command : *commands->array()) {
        const JsonArray* fields = command.array();
        // An entry of ExecStartEx is a structure that begins with the path, the arguments and the
        // flags; what follows, such as times and the pid, is not needed. An entry of another shape
        // is left out, which then shows as a wrong number of commands.
        if (fields == nullptr || fields->size() < 3 || !(*fields)[0].string()) continue;
        h.paths.push_back(*(*fields)[0].string());
        h.argvs.push_back(stringsOf((*fields)[1]));
        const std::vector<std::string> flags = stringsOf((*fields)[2]);
        h.flags.emplace_back(flags.begin(), flags.end());
      }
    }
    h.complete = true;
  }
  std::filesystem::remove_all(root + folder);
  return held;
}

const char* problemName(unit::ConfigProblem problem) {
  using P = unit::ConfigProblem;
  switch (problem) {
    case P::EndsInBackslash:
      return "ends in a backslash";
    case P::UnsafeText:
      return "control character or non-character";
    case P::UnknownSpecifier:
      return "unknown specifier";
    case P::UnbalancedQuote:
      return "quote left open";
    case P::SeveralCommands:
      return "lone ;";
    case P::NoProgram:
      return "no program";
    case P::UnknownPrefix:
      return "prefix systemd does not take there";
    case P::SpecifierInProgram:
      return "specifier in the program";
    case P::UnsafeProgram:
      return "unsafe program";
    case P::DirectoryProgram:
      return "program names a directory";
    case P::InvalidProgramPath:
      return "relative path with a slash";
    case P::UnknownEscape:
      return "unknown escape";
    case P::VariableInProgram:
      return "variable substitution in the program";
    case P::UnsafeArgument:
      return "argument not UTF-8";
    case P::InvalidUser:
      return "user systemd rejects";
    case P::UnknownUser:
      return "user the machine does not know";
    case P::DynamicUser:
      return "user of systemd's dynamic range";
    case P::HiddenName:
      return "name beginning with a dot";
    case P::UnsafeDirectory:
      return "working directory";
  }
  return "other";
}

int casesFromEnvironment() {
  if (const char* text = std::getenv("TOLVANE_DIFF_CASES"); text != nullptr && *text != '\0') {
    // At least one case runs: "0", a negative number and text that is no number all give 1.
    return std::max(1, std::atoi(text));
  }
  return 400;
}

/// A field set as the rules made it into a unit, and whether they accepted it.
struct Written {
  unit::ServiceConfig conf;
  bool accepted;
};

/// The values of the specifiers that depend on the machine, not on the unit.
constexpr std::string_view kMachineSpecifiers = "CELSthsaAbBHlqmMovwWgGuUTV";

/// Writes `caseCount` generated field sets of `seed` as units tolvane-diff-RUN-N.service into the
/// container's unit folder: every accepted set, and a sample of the refused ones whose lines are
/// single lines of the file. Counts the accepted and the refused.
void writeFieldSets(unsigned long long seed, int caseCount, const std::string& run,
                    std::vector<Written>& written, int& accepted, int& refused) {
  const std::string unitRoot = "/proc/" + std::to_string(containerLeader()) + "/root";
  const std::string directory = "/etc/systemd/system/";
  constexpr int maxAskedRefusals = 150;
  int askedRefusals = 0;
  Generator generator(seed);
  for (int i = 0; i < caseCount; ++i) {
    const FieldSet set = generator.next();
    unit::ServiceConfig conf{"tolvane-diff-" + run + "-" + std::to_string(i) + ".service",
                             set.description, set.user, set.command,
                             unit::workingDirectoryFor(set.command, set.currentDirectory)};
    const bool isAccepted = !unit::checkServiceConfig(conf);
    isAccepted ? ++accepted : ++refused;
    // A refused set is asked about when each of its lines is one line of the file.
    bool singleLines = true;
    for (const std::string* value :
         {&conf.Description, &conf.User, &conf.Command, &conf.WorkingDirectory}) {
      if (value->find_first_of("\n\r") != std::string::npos || value->ends_with('\\')) {
        singleLines = false;
      }
    }
    // A sample, to keep the run short.
    if (!isAccepted && (!singleLines || askedRefusals >= maxAskedRefusals)) continue;
    if (!isAccepted) ++askedRefusals;
    std::ofstream file(unitRoot + directory + conf.Name, std::ios::binary);
    file << unit::renderUnitFile(conf);
    ASSERT_TRUE(file.good()) << "writing " << conf.Name;
    written.push_back({conf, isAccepted});
  }
  // The values of the specifiers that depend on the machine, not on the unit, as systemd has
  // them: one unit each whose description is "<%X>" (a value, not a reading under test).
  for (const char letter : kMachineSpecifiers) {
    const unit::ServiceConfig probe{"tolvane-diff-" + run + "-specifier-" + letter + ".service",
                                    std::string("<%") + letter + ">", "", "/bin/true", "/"};
    std::ofstream file(unitRoot + directory + probe.Name, std::ios::binary);
    file << unit::renderUnitFile(probe);
  }
}

/// The machine's specifiers as systemd has them, from the descriptions of the probe units read
/// back from `held` at `first` on.
void readMachineSpecifiers(const std::vector<Held>& held, std::size_t first,
                           SpecifierValues& specifiers) {
  for (std::size_t i = 0; i < kMachineSpecifiers.size(); ++i) {
    const std::string& shown = held[first + i].description;
    ASSERT_TRUE(shown.size() >= 2 && shown.front() == '<' && shown.back() == '>')
        << "%" << kMachineSpecifiers[i] << " gave " << printable(shown);
    specifiers.common[kMachineSpecifiers[i]] = shown.substr(1, shown.size() - 2);
  }
}

/// Adds to `held` the journal's lines of the manager about each unit of this run.
void addManagerWarnings(const std::string& run, const std::vector<std::string>& names,
                        std::vector<Held>& held) {
  // The manager logs what it makes of a file when it loads the unit, naming the file or unit.
  ASSERT_EQ(runInContainer({"journalctl", "--sync"}).exitCode, 0);
  const std::string marker = "tolvane-diff-" + run + "-";
  for (const std::string& line : splitLines(
           shellInContainer("journalctl _PID=1 -o cat --no-pager | grep -F -- '" + marker + "'")
               .output)) {
    for (std::size_t at = line.find(marker); at != std::string::npos;
         at = line.find(marker, at + 1)) {
      std::size_t end = at + marker.size();
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      if (line.compare(end, 8, ".service") != 0 || end == at + marker.size()) continue;
      const std::size_t index =
          std::stoul(line.substr(at + marker.size(), end - at - marker.size()));
      const std::string name = marker + std::to_string(index) + ".service";
      const auto found = std::find(names.begin(), names.end(), name);
      if (found != names.end()) held[found - names.begin()].warnings.push_back(line);
      break;
    }
  }
}

/// Every accepted set must be held as typed; a refused one held as typed, in its program's
/// directory and visible before the program runs, is printed and counted as a false refusal.
void compareWithSystemd(const std::vector<Written>& written, const std::vector<Held>& held,
                        const SpecifierValues& specifiers, int& falseRefusals, int& refusedAsked) {
  for (std::size_t i = 0; i < written.size(); ++i) {
    const Written& w = written[i];
    const std::optional<Expected> expected = expectedReading(w.conf, specifiers);
    if (w.accepted) {
      ASSERT_TRUE(expected) << "a specifier the test has no value for: " << describe(w.conf);
      const std::string difference = differences(*expected, held[i]);
      EXPECT_EQ(difference, "") << "systemd read otherwise what the rules accepted: "
                                << describe(w.conf);
    } else {
      ++refusedAsked;
      // Read as typed, and the service would start in its program's directory.
      const auto slash = expected ? expected->path.rfind('/') : std::string::npos;
      const bool rightDirectory =
          expected && (slash == std::string::npos ||
                       simplify(expected->path.substr(0, slash + 1)) == expected->workingDirectory);
      // D-Bus shows the arguments before substitution: the running program shows this refusal
      // (EveryAcceptedCommandReachesTheRunningProgramAsTyped).
      const bool seenOnlyWhenRunning =
          unit::checkServiceConfig(w.conf)->problem == unit::ConfigProblem::VariableInProgram;
      if (expected && rightDirectory && !seenOnlyWhenRunning &&
          differences(*expected, held[i]).empty()) {
        ++falseRefusals;
        std::cout << "false refusal (" << problemName(unit::checkServiceConfig(w.conf)->problem)
                  << "): " << describe(w.conf) << "\n";
      }
    }
  }
}

TEST_F(RulesAgainstSystemd, EveryAcceptedFieldSetIsReadAsTyped) {
  const unsigned long long seed = seedFromEnvironment();
  const int caseCount = casesFromEnvironment();
  std::cout << "seed " << seed << " (TOLVANE_DIFF_SEED=" << seed << " repeats this run)\n";
  RecordProperty("seed", std::to_string(seed));

  // Names of this run alone: the journal holds those of earlier runs, of the same seed too.
  const std::string run = std::to_string(std::random_device{}() % 1000000);
  struct RemoveUnits {
    std::string run;
    ~RemoveUnits() {
      shellInContainer("rm -f /etc/systemd/system/tolvane-diff-" + run +
                       "-*.service; systemctl daemon-reload");
    }
  } removeUnits{run};
  std::vector<Written> written;
  int accepted = 0;
  int refused = 0;
  ASSERT_NO_FATAL_FAILURE(writeFieldSets(seed, caseCount, run, written, accepted, refused));
  ASSERT_EQ(runInContainer({"systemctl", "daemon-reload"}).exitCode, 0);

  std::vector<std::string> names;
  for (const Written& w : written) names.push_back(w.conf.Name);
  for (const char letter : kMachineSpecifiers) {
    names.push_back("tolvane-diff-" + run + "-specifier-" + letter + ".service");
  }
  std::vector<Held> held = readBack(names, run);
  SpecifierValues specifiers;
  ASSERT_NO_FATAL_FAILURE(readMachineSpecifiers(held, written.size(), specifiers));
  ASSERT_NO_FATAL_FAILURE(addManagerWarnings(run, names, held));

  int falseRefusals = 0;
  int refusedAsked = 0;
  ASSERT_NO_FATAL_FAILURE(
      compareWithSystemd(written, held, specifiers, falseRefusals, refusedAsked));
  std::cout << "seed " << seed << ": cases " << caseCount << ", accepted " << accepted
            << ", refused " << refused << " (" << refusedAsked << " asked), false refusals "
            << falseRefusals << "\n";
  RecordProperty("cases", caseCount);
  RecordProperty("accepted", accepted);
  RecordProperty("refused", refused);
  RecordProperty("false_refusals", falseRefusals);
}

}  // namespace
}  // namespace systemtest

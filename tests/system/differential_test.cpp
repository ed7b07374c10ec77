// The form's rules against the systemd in the container: a seeded generator makes field sets
// from a hostile alphabet; every set the rules accept is written as a unit file, and systemd,
// after one daemon-reload, must hold exactly what was typed (its load state, ExecStartEx,
// WorkingDirectory, Description and User over D-Bus) and log no warning about the file beyond a
// short list that leaves the meaning as typed. Refused sets whose lines are single lines are
// written too, and those systemd reads as typed are reported (not failed) as false refusals.
//
// TOLVANE_DIFF_SEED sets the seed (printed on every run); TOLVANE_DIFF_CASES the number of sets.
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

#include "bus_reading.h"
#include "container.h"
#include "field_generator.h"
#include "json_reader.h"
#include "unit/creation.h"
#include "unit/removal.h"
#include "unit/rules.h"

namespace systemtest {
namespace {

// --- What the fields mean to systemd, as this tool reads them ------------------------------

/// The values of the specifiers the generator uses, for unit `name` in the container.
struct SpecifierValues {
  std::map<char, std::string> common;

  std::map<char, std::string> forUnit(const std::string& name) const {
    std::map<char, std::string> values = common;
    const std::string id = name.substr(0, name.size() - 8);  // no ".service"
    values['n'] = name;
    values['N'] = id;
    values['p'] = id;
    values['P'] = id;
    values['i'] = "";
    values['I'] = "";
    values['j'] = id.substr(id.rfind('-') + 1);
    values['J'] = values['j'];
    std::string path = "/" + id;
    std::replace(path.begin(), path.end(), '-', '/');
    values['f'] = path;
    values['y'] = "/etc/systemd/system/" + name;
    values['Y'] = "/etc/systemd/system";
    values['d'] = values['t'] + "/credentials/" + name;
    return values;
  }
};

/// `text` with its specifiers resolved as systemd does; nothing when it holds one whose value
/// the test does not know.
std::optional<std::string> resolve(std::string_view text,
                                   const std::map<char, std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    if (next == '%') {
      out.push_back('%');
    } else if (std::isalnum(static_cast<unsigned char>(next))) {
      const auto found = values.find(next);
      if (found == values.end()) return std::nullopt;
      out += found->second;
    } else {
      out.push_back('%');
      out.push_back(next);
    }
  }
  return out;
}

/// systemd's path_simplify: repeated slashes and "." components go, ".." stays.
std::string simplify(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(from, slash - from);
    if (!part.empty() && part != ".") parts.push_back(part);
    from = slash + 1;
  }
  std::string out = path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "/";
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string printable(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string describe(const unit::ServiceConfig& conf) {
  return "Description=" + printable(conf.Description) + " User=" + printable(conf.User) +
         " ExecStart=" + printable(conf.Command) +
         " WorkingDirectory=" + printable(conf.WorkingDirectory);
}

/// What systemd must hold when it reads the unit as typed.
struct Expected {
  std::string description;
  std::string user;
  std::string workingDirectory;
  std::string path;
  std::vector<std::string> argv;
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

  const unit::CommandReading reading = unit::readCommandLine(conf.Command);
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

/// The manager's warnings that leave the meaning as typed.
bool isHarmlessWarning(std::string_view line) {
  // An unknown escape in an argument is passed on as written, backslash included.
  // User=nobody is what was asked for; systemd only says it is not safe.
  for (std::string_view harmless :
       {"Ignoring unknown escape sequences", "Special user nobody configured, this is not safe!"}) {
    if (line.find(harmless) != std::string_view::npos) return true;
  }
  return false;
}

/// Where systemd's reading differs from `expected`: empty when it read the unit as typed.
std::string differences(const Expected& expected, const Held& held) {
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
  if (held.paths.size() != 1) {
    out << " [" << held.paths.size() << " commands]";
  } else {
    // A later systemd may look a bare program name up when it loads the unit.
    const bool relative = !expected.path.starts_with('/');
    const auto samePath = [&](const std::string& got, const std::string& want) {
      return got == want || (relative && got.ends_with("/" + want));
    };
    if (!samePath(held.paths[0], expected.path)) {
      out << " [program " << printable(held.paths[0]) << " instead of " << printable(expected.path)
          << "]";
    }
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

unsigned long long seedFromEnvironment() {
  if (const char* text = std::getenv("TOLVANE_DIFF_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}();
}

int casesFromEnvironment() {
  if (const char* text = std::getenv("TOLVANE_DIFF_CASES"); text != nullptr && *text != '\0') {
    return std::max(1, std::atoi(text));
  }
  return 400;
}

/// A field set as written into the unit folder, and whether the rules accepted it.
struct Written {
  unit::ServiceConfig conf;
  bool accepted;
};

/// The field sets of one run, and how many the rules accepted and refused.
struct WrittenSets {
  std::vector<Written> written;
  int accepted = 0;
  int refused = 0;
  /// The name of a unit whose file could not be written; empty when all were.
  std::string failedWrite;
};

/// Makes `caseCount` field sets from `seed` and writes, into `folder`, those the rules accept
/// and a sample of the refused ones whose lines are single lines of the file.
WrittenSets writeFieldSets(unsigned long long seed, int caseCount, const std::string& run,
                           const std::string& folder) {
  constexpr int maxAskedRefusals = 150;
  WrittenSets sets;
  int askedRefusals = 0;
  Generator generator(seed);
  for (int i = 0; i < caseCount; ++i) {
    const FieldSet set = generator.next();
    unit::ServiceConfig conf{"tolvane-diff-" + run + "-" + std::to_string(i) + ".service",
                             set.description, set.user, set.command,
                             unit::workingDirectoryFor(set.command, set.currentDirectory)};
    const bool isAccepted = !unit::checkServiceConfig(conf);
    isAccepted ? ++sets.accepted : ++sets.refused;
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
    std::ofstream file(folder + conf.Name, std::ios::binary);
    file << unit::renderUnitFile(conf);
    if (!file.good()) {
      sets.failedWrite = conf.Name;
      return sets;
    }
    sets.written.push_back({conf, isAccepted});
  }
  return sets;
}

/// The manager logs what it makes of a file when it loads the unit, naming the file or unit:
/// each such line of this run (whose names begin with `marker`) goes to the warnings of the unit
/// among `names` that it names.
void attachWarnings(std::vector<Held>& held, const std::vector<std::string>& names,
                    const std::string& marker) {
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

/// The specifiers that depend on the machine, not on the unit.
constexpr std::string_view machineSpecifiers = "CELSthsaAbBHlqmMovwWgGuUTV";

/// Their values as systemd has them come from one unit each, written into `folder`, whose
/// description is "<%X>" (a value, not a reading under test).
void writeSpecifierProbes(const std::string& run, const std::string& folder) {
  for (const char letter : machineSpecifiers) {
    const unit::ServiceConfig probe{"tolvane-diff-" + run + "-specifier-" + letter + ".service",
                                    std::string("<%") + letter + ">", "", "/bin/true", "/"};
    std::ofstream file(folder + probe.Name, std::ios::binary);
    file << unit::renderUnitFile(probe);
  }
}

class RulesAgainstSystemd : public ContainerTest {};

TEST_F(RulesAgainstSystemd, EveryAcceptedFieldSetIsReadAsTyped) {
  const unsigned long long seed = seedFromEnvironment();
  const int caseCount = casesFromEnvironment();
  std::cout << "seed " << seed << " (TOLVANE_DIFF_SEED=" << seed << " repeats this run)\n";
  RecordProperty("seed", std::to_string(seed));

  // Names of this run alone: the journal holds those of earlier runs, of the same seed too.
  const std::string run = std::to_string(std::random_device{}() % 1000000);
  const std::string unitRoot = "/proc/" + std::to_string(containerLeader()) + "/root";
  const std::string directory = "/etc/systemd/system/";
  struct RemoveUnits {
    std::string run;
    ~RemoveUnits() {
      shellInContainer("rm -f /etc/systemd/system/tolvane-diff-" + run +
                       "-*.service; systemctl daemon-reload");
    }
  } removeUnits{run};
  const WrittenSets sets = writeFieldSets(seed, caseCount, run, unitRoot + directory);
  ASSERT_EQ(sets.failedWrite, "");
  const std::vector<Written>& written = sets.written;
  const int accepted = sets.accepted;
  const int refused = sets.refused;
  writeSpecifierProbes(run, unitRoot + directory);
  ASSERT_EQ(runInContainer({"systemctl", "daemon-reload"}).exitCode, 0);

  std::vector<std::string> names;
  for (const Written& w : written) names.push_back(w.conf.Name);
  for (const char letter : machineSpecifiers) {
    names.push_back("tolvane-diff-" + run + "-specifier-" + letter + ".service");
  }
  std::vector<Held> held = readBack(names, run);
  SpecifierValues specifiers;
  for (std::size_t i = 0; i < machineSpecifiers.size(); ++i) {
    const std::string& shown = held[written.size() + i].description;
    ASSERT_TRUE(shown.size() >= 2 && shown.front() == '<' && shown.back() == '>')
        << "%" << machineSpecifiers[i] << " gave " << printable(shown);
    specifiers.common[machineSpecifiers[i]] = shown.substr(1, shown.size() - 2);
  }

  ASSERT_EQ(runInContainer({"journalctl", "--sync"}).exitCode, 0);
  attachWarnings(held, names, "tolvane-diff-" + run + "-");

  int falseRefusals = 0;
  int refusedAsked = 0;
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
      if (expected && rightDirectory && differences(*expected, held[i]).empty()) {
        ++falseRefusals;
        std::cout << "false refusal (" << problemName(unit::checkServiceConfig(w.conf)->problem)
                  << "): " << describe(w.conf) << "\n";
      }
    }
  }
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

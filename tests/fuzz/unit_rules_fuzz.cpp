// The unit-file rules: a name is a unit name only if systemctl cannot read it as a pattern or an
// option; a command's program is read as systemd reads it; a configuration the checks let
// through is written as exactly thirteen lines that systemd reads back as written (no line
// continued by a trailing backslash, no working directory with a control character); one they
// refuse writes nothing and runs nothing.
//
// The input is the name, description, command, user and current directory, split at NUL bytes.
// The form's fields never hold a line break (the line editor takes none), so those become
// blanks there; the current directory is the system's and may hold anything.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "unit/command.h"
#include "unit/creation.h"
#include "unit/rules.h"

namespace {

class CountingRunner : public unit::CommandRunner {
 public:
  unit::MaybeError run(std::string_view, const std::vector<std::string>&) override {
    ++calls;
    return std::nullopt;
  }
  unit::QueryOutput query(std::string_view, const std::vector<std::string>&) override {
    ++calls;
    return {};
  }
  unit::QueryOutput queryWithin(std::string_view, const std::vector<std::string>&,
                                std::chrono::milliseconds) override {
    ++calls;
    return {};
  }
  unit::Capture capture(std::string_view, const std::vector<std::string>&,
                        const unit::Cancellation*) override {
    ++calls;
    return {};
  }
  unit::MaybeError checkRunnable(std::string_view) override { return std::nullopt; }
  bool settle(std::string_view, std::chrono::milliseconds) override { return true; }
  int calls = 0;
};

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

/// The folder a refused configuration must leave empty: made at the first need, removed when
/// the process exits (libFuzzer ends a run with exit()), so that no run leaves it behind.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = "/tmp/tolvane-rules-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  // Empty unless a check failed, and then it shows what was written.
  ~ScratchDirectory() { (void)rmdir(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& scratchDirectory() {
  static const ScratchDirectory directory;
  return directory.path();
}

bool isEmptyDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  FUZZ_CHECK(dir != nullptr);
  int entries = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++entries;
  }
  closedir(dir);
  return entries == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (parts.size() < 4) {
    const std::size_t end = input.find('\0', begin);
    if (end == std::string_view::npos) break;
    parts.emplace_back(input.substr(begin, end - begin));
    begin = end + 1;
  }
  parts.emplace_back(input.substr(std::min(begin, input.size())));
  parts.resize(5);
  for (std::size_t i = 0; i < 4; ++i) {
    for (char& c : parts[i]) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  const std::string& name = parts[0];
  const std::string& command = parts[2];
  const std::optional<std::string> currentDirectory =
      parts[4].empty() ? std::nullopt : std::optional<std::string>(parts[4]);

  // A unit name holds nothing that systemctl reads as a pattern, an option or a path.
  if (unit::isValidServiceName(name)) {
    FUZZ_CHECK(name.ends_with(".service") && name.size() <= 255);
    FUZZ_CHECK(name.find_first_of("*?[]/ ") == std::string::npos);
    FUZZ_CHECK(!name.starts_with('@'));
    for (char c : name) FUZZ_CHECK(!isControl(c));
  }
  if (unit::isStartableServiceName(name)) FUZZ_CHECK(unit::isValidServiceName(name));

  // Unescaping never makes the program longer than the command.
  const std::optional<std::string> program = unit::commandProgram(command);
  if (program) FUZZ_CHECK(program->size() <= command.size());

  const unit::ServiceConfig conf{name, parts[1], parts[3], command,
                                 unit::workingDirectoryFor(command, currentDirectory)};
  const std::optional<unit::ConfigRefusal> refusal = unit::checkServiceConfig(conf);
  if (!refusal) {
    FUZZ_CHECK(program && unit::isRunnableProgram(*program));
    // One command, read whole, with a program systemd takes and specifiers every systemd knows.
    const unit::CommandReading reading = unit::readCommandLine(command);
    FUZZ_CHECK(!reading.problem && !reading.line.argv.empty());
    FUZZ_CHECK(unit::hasOnlyKnownSpecifiers(conf.Description));
    FUZZ_CHECK(conf.WorkingDirectory.starts_with('/'));
    for (char c : conf.WorkingDirectory) FUZZ_CHECK(!isControl(c));
    // Thirteen lines, none continued into the next, each value where it was put.
    const std::string text = unit::renderUnitFile(conf);
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
      lines.push_back(std::string_view(text).substr(from, at - from));
    }
    FUZZ_CHECK(from == text.size() && lines.size() == 13);
    for (std::string_view line : lines) FUZZ_CHECK(!line.ends_with('\\'));
    FUZZ_CHECK(lines[1] == "Description=" + conf.Description);
    FUZZ_CHECK(lines[6] == "User=" + conf.User);
    FUZZ_CHECK(lines[7] == "ExecStart=" + unit::execStartValue(conf.Command));
    // The line as written reads as the same command: the same program, prefixes and number of
    // arguments, each "$" of an argument doubled for systemd's substitution to undo.
    const unit::CommandReading written = unit::readCommandLine(unit::execStartValue(command));
    FUZZ_CHECK(!written.problem);
    FUZZ_CHECK(written.line.program == reading.line.program);
    FUZZ_CHECK(written.line.prefixes == reading.line.prefixes);
    FUZZ_CHECK(written.line.argv.size() == reading.line.argv.size());
    FUZZ_CHECK(lines[9] == "WorkingDirectory=" + conf.WorkingDirectory);
  } else {
    CountingRunner runner;
    const unit::CreateOutcome outcome =
        unit::createSystemdService(conf, scratchDirectory(), runner);
    FUZZ_CHECK(outcome.kind == unit::CreateOutcome::Kind::Refused);
    FUZZ_CHECK(runner.calls == 0);
    FUZZ_CHECK(isEmptyDirectory(scratchDirectory()));
  }
  return 0;
}

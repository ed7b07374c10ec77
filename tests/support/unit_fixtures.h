#pragma once
// Helpers of the unit-management tests: temporary folders and stand-in programs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "unit/command.h"
#include "unit/error.h"

namespace unit::testing {

/// A command runner that runs nothing: it records each call in the stand-in programs' form
/// ("systemctl <stop> <web.service>") and answers with the status set by failWith.
class RecordingRunner : public CommandRunner {
 public:
  MaybeError run(std::string_view name, const std::vector<std::string>& args) override {
    std::string line(name);
    for (const std::string& arg : args) line += " <" + arg + ">";
    calls_.push_back(std::move(line));
    if (onCall_) onCall_(args);
    const auto failing = failing_.find(args.empty() ? std::string() : args.front());
    if (failing == failing_.end()) return std::nullopt;
    return Error{"exit status " + std::to_string(failing->second), false, failing->second};
  }

  /// Makes `systemctl SUBCOMMAND` end with `status` (0: success).
  void failWith(const std::string& subcommand, int status) {
    if (status == 0) {
      failing_.erase(subcommand);
    } else {
      failing_[subcommand] = status;
    }
  }
  /// Runs `effect` at each call, as the program would act (disable removing a link).
  void onCall(std::function<void(const std::vector<std::string>&)> effect) {
    onCall_ = std::move(effect);
  }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  std::vector<std::string> calls_;
  std::map<std::string, int> failing_;
  std::function<void(const std::vector<std::string>&)> onCall_;
};

/// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-unit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

/// Names in a folder, sorted, "." and ".." left out.
inline std::vector<std::string> folderNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

/// Stand-in `systemctl` and `journalctl`: shell scripts in a folder that becomes PATH. Each
/// appends its call to a shared log as "NAME <arg1> <arg2>...", so that the order of calls
/// across both programs and the split of the arguments can be checked.
class StandInTools {
 public:
  StandInTools() : bin_(dir_ / "bin"), log_(dir_ / "calls.log"), path_("PATH", bin_) {
    std::filesystem::create_directory(bin_);
  }

  const std::string& bin() const { return bin_; }
  std::string scratch(std::string_view name) const { return dir_ / name; }

  /// Writes program `name`: it logs its call, then runs `body` (with a usable PATH).
  void writeTool(const std::string& name, std::string_view body) const {
    std::string script = "#!/bin/sh\nPATH=/usr/bin:/bin\n";
    script += "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; ";
    script += "echo; } >> '" + log_ + "'\n";
    script.append(body).append("\n");
    writeFile(bin_ + "/" + name, script, 0755);
  }

  /// A `systemctl` that prints "systemctl SUBCOMMAND" to standard output and "warning
  /// SUBCOMMAND" to standard error and ends with the status set by failWith (else 0).
  void writeSystemctl() const {
    writeTool("systemctl",
              "echo \"systemctl $1\"\necho \"warning $1\" >&2\n"
              "if [ -f '" +
                  dir_.path() + "/exit-'\"$1\" ]; then exit \"$(cat '" + dir_.path() +
                  "/exit-'\"$1\")\"; fi\nexit 0");
  }

  /// Makes the stand-in `systemctl SUBCOMMAND` end with `status`.
  void failWith(const std::string& subcommand, int status) const {
    writeFile(dir_ / ("exit-" + subcommand), std::to_string(status));
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
  std::string bin_;
  std::string log_;
  ScopedEnv path_;
};

}  // namespace unit::testing

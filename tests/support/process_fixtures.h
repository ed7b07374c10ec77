#pragma once
// Helpers of the tests that start programs: temporary folders, files, the working directory and
// the environment for a test's life, and stand-in programs on PATH.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace process::fixtures {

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

/// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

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
  /// SUBCOMMAND" to standard error and ends with the status set by failWith (else 0); asked
  /// `show UNIT`, it answers that the unit is not found, and running once it was started.
  void writeSystemctl() const {
    const std::string state = "'" + dir_.path() + "/'";
    // show answers for its unit: the first word after "--", else the first that is no option.
    writeTool(
        "systemctl",
        "if [ \"$1\" = show ]; then\n"
        "  u=; d=; for a in \"$@\"; do if [ -n \"$d\" ]; then [ -n \"$u\" ] || u=$a; "
        "elif [ \"$a\" = -- ]; "
        "then d=1; else case $a in show|-*) ;; *) [ -n \"$u\" ] || u=$a ;; esac; fi; done\n"
        "  a=inactive; s=dead; p=0; f=disabled; [ -f " +
            state + "\"started-$u\" ] && a=active s=running p=4242\n  [ -f " + state +
            "\"enabled-$u\" ] && f=enabled\n"
            "  printf 'Id=%s\\nLoadState=not-found\\nFragmentPath=\\nActiveState=%s\\n"
            "SubState=%s\\nMainPID=%s\\nNRestarts=0\\nUnitFileState=%s\\n' \"$u\" \"$a\" \"$s\" "
            "\"$p\" \"$f\"\n"
            "  exit 0\nfi\n"
            "case $1 in start|restart) : > " +
            state + "\"started-$2\" ;; enable) : > " + state + "\"enabled-$2\" ;; stop) rm -f " +
            state + "\"started-$2\" ;; disable) rm -f " + state +
            "\"enabled-$2\" ;; esac\n"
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
  /// The calls that change something: all but the questions (show, list-units).
  std::vector<std::string> changingCalls() const {
    std::vector<std::string> lines;
    for (std::string& line : calls()) {
      if (!line.starts_with("systemctl <show>") && !line.starts_with("systemctl <list-units>")) {
        lines.push_back(std::move(line));
      }
    }
    return lines;
  }

 private:
  TempDir dir_;
  std::string bin_;
  std::string log_;
  ScopedEnv path_;
};

}  // namespace process::fixtures

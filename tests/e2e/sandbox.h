#pragma once

// A throwaway world for one run of the tool: a unit folder bound over /etc/systemd/system in a
// private mount namespace, and stand-in `systemctl` and `journalctl` programs first on PATH that
// log every call and print recognisable text.

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "main_screen.h"

namespace e2e {

class Sandbox {
 public:
  Sandbox();  // throws std::runtime_error when the folders cannot be made
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// The sandbox's own temporary folder, removed with it; the unit folder lies inside.
  const std::string& root() const { return root_; }

  void addUnit(const std::string& name, const std::string& text = "[Unit]\n");
  void addLink(const std::string& name, const std::string& target);
  void addFolder(const std::string& name);
  void removeEntry(const std::string& name);
  bool exists(const std::string& name) const;  // the entry itself, links not followed
  std::string readUnit(const std::string& name) const;

  /// `systemctl VERB ...` exits with this status from now on.
  void setExitStatus(const std::string& verb, int status);
  /// `systemctl VERB ...` waits from now on until release(VERB) (a stop job that hangs).
  void setHanging(const std::string& verb);
  void release(const std::string& verb);
  /// `systemctl status UNIT` waits this long before it prints.
  void setSlow(const std::string& unit, int seconds);

  /// `systemctl status` of every unit without a setSlow of its own waits this long (sleep's
  /// syntax: "0.3").
  void setSlowForAll(const std::string& seconds);
  /// The folder of the stand-in programs.
  std::string binFolder() const;
  /// What `systemctl show UNIT` prints from now on ("Key=Value" lines), whatever happens.
  void setShow(const std::string& unit, const std::string& properties);

  /// Every call of the stand-ins so far, one entry per call: the program name and its
  /// arguments joined by blanks ("systemctl start web.service").
  std::vector<std::string> calls() const;
  /// The calls that change something: all but `systemctl status`, `show`, `list-units` and
  /// `journalctl`.
  std::vector<std::string> changingCalls() const;

  /// What a sanitizer build of the tool (or a child of its before the exec) reported so far,
  /// every report in full. Reports go to files of the sandbox's, never to the terminal, so that
  /// nothing of them can be taken for what the tool drew; the sandbox fails the test that owns
  /// it when there is one, unless the test expects them.
  std::string sanitizerReports() const;
  /// The test provokes a report (a fault sent on purpose): it does not fail for one.
  void expectSanitizerReports() { reportsExpected_ = true; }

  /// Options that run the tool in this sandbox: a 80x24 terminal, the unit folder bound over
  /// /etc/systemd/system, the stand-ins first on PATH, truecolor, UTF-8, a sanitizer's reports
  /// into the sandbox's files.
  SpawnOptions options() const;
  std::unique_ptr<TerminalSession> start() const { return start(options()); }
  std::unique_ptr<TerminalSession> start(SpawnOptions o) const;

 private:
  std::string root_, units_, bin_, state_;
  /// A folder of its own that any user may write: the tool may run as another user.
  std::string reports_;
  bool reportsExpected_ = false;
};

/// Removes the entry with the given name from an environment list, if it is there.
void unsetVariable(std::vector<std::string>& env, const std::string& name);
/// Sets (or replaces) one variable of an environment list.
void setVariable(std::vector<std::string>& env, const std::string& name, const std::string& value);

}  // namespace e2e

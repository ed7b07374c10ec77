// A small command-line front of the unit-management layer, run inside the test container:
//   unit_probe list | details NAME | create NAME COMMAND [USER] | remove NAME
//              | remove-inside NAME | immutable PATH on|off
//   unit_probe create-after-list NAME COMMAND SCRIPT   (the list read, then SCRIPT, then create)
// Prints the names, the details text (for a template "template" and an "instance NAME STATE" line
// for each instance in place of the status), or what a creation or a removal did: "started",
// "restarted", "removed" (with " stopped INSTANCE..." for a template's instances), "uncovered
// FILE FILESTATE ACTIVESTATE" or "unmasked ..." (the unit that answers to the name now), each
// exiting 0; else, exiting 1, "refused: WHY", "write failed: TEXT", "start failed: TEXT", "not
// running: TEXT", "not stopped: TEXT", "remove failed: TEXT" (" after stop and disable" when they
// ran), "reload failed: TEXT", "left: PID (COMM)..." or "left: STATE" (what remains afterwards).
// After a creation's first line, what it noted: "not enabled: STATE", "reload applied: UNIT...",
// "broken by reload: UNIT...".
// remove-inside first moves the probe into the control group of unit NAME; immutable sets or
// clears the immutable attribute of PATH (chattr +i, which not every tree has). A creation or a
// removal takes SIGTERM, SIGINT and SIGHUP as the interface does: as a request to quit, which
// ends the call that runs ("interrupted after N steps"); then "previous kept" when the previous
// entry stays kept. "restored previous" when it first put back what a cut had kept.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ui/failure_text.h"
#include "unit/creation.h"
#include "unit/details.h"
#include "unit/listing.h"
#include "unit/removal.h"
#include "unit/rules.h"
#include "unit/systemctl.h"
#include "unit/systemd.h"

namespace {

std::string refusalWords(const unit::CreateRefusal& refusal) {
  using Reason = unit::CreateRefusal::Reason;
  using Problem = unit::ConfigProblem;
  switch (refusal.reason) {
    case Reason::Field:
      switch (refusal.field.problem) {
        case Problem::UnknownUser:
          return "unknown user";
        case Problem::DynamicUser:
          return "dynamic user";
        case Problem::HiddenName:
          return "hidden name";
        default:
          return "field";
      }
    case Reason::NameInUse:
      return "name in use by " + refusal.detail;
    case Reason::NoSystemctl:
      return "no systemctl: " + refusal.detail;
    case Reason::StateUnknown:
      return "state unknown: " + refusal.detail;
    case Reason::NoAnswer:
      return "no answer: " + refusal.detail;
    case Reason::DirectoryInTheWay:
      return "directory in the way";
    case Reason::AppearedSinceListed:
      return "appeared since listed";
    case Reason::ChangedSinceListed:
      return "changed since listed";
    case Reason::AnotherSessionActing:
      return "another session acting";
    case Reason::ConflictsWithRunning:
      return "conflicts with running " + refusal.detail;
    case Reason::DropInChanges:
      return "drop-in " + refusal.detail + " (" +
             (refusal.setting.empty() ? std::string("LoadState") : refusal.setting) + ")";
  }
  return "?";
}

/// The lines after the first: what the creation noted besides.
void reportNotes(const unit::CreateOutcome& outcome) {
  if (outcome.previousKept) std::cout << "previous kept\n";
  if (outcome.restoredPrevious) std::cout << "restored previous\n";
  if (!outcome.notEnabled.empty()) std::cout << "not enabled: " << outcome.notEnabled << "\n";
  auto names = [](const char* what, const std::vector<std::string>& units) {
    if (units.empty()) return;
    std::cout << what << ":";
    for (const std::string& unit : units) std::cout << " " << unit;
    std::cout << "\n";
  };
  names("reload applied", outcome.reloadApplied);
  names("broken by reload", outcome.brokenByReload);
}

int reportFirstLine(const unit::CreateOutcome& outcome) {
  using Kind = unit::CreateOutcome::Kind;
  const std::string error = outcome.error ? outcome.error->text : "";
  switch (outcome.kind) {
    case Kind::Started:
      std::cout << "started\n";
      return 0;
    case Kind::Restarted:
      std::cout << "restarted\n";
      return 0;
    case Kind::Refused:
      std::cout << "refused: " << refusalWords(*outcome.refusal) << "\n";
      return 1;
    case Kind::WriteFailed:
      std::cout << "write failed: " << error << "\n";
      return 1;
    case Kind::StartFailed:
      std::cout << "start failed: " << error << "\n";
      return 1;
    case Kind::NotRunning:
      std::cout << "not running: " << (outcome.failure ? ui::failureText(*outcome.failure) : error)
                << "\n";
      return 1;
    case Kind::ReloadFailed:
      std::cout << "reload failed: " << error << "\n";
      return 1;
    case Kind::PutBackFailed:
      std::cout << "put back failed: " << error << "\n";
      return 1;
    case Kind::Interrupted:
      std::cout << "interrupted after " << outcome.done.size() << " steps: " << error << "\n";
      return 1;
  }
  return 1;
}

std::string refusalWords(const unit::RemoveRefusal& refusal) {
  using Reason = unit::RemoveRefusal::Reason;
  std::string units;
  for (const std::string& unit : refusal.units) units += " " + unit;
  switch (refusal.reason) {
    case Reason::NotRemovable:
    case Reason::NoSystemctl:
      return refusal.detail;
    case Reason::NotAnswering:
      return "systemd not answering: " + refusal.detail;
    case Reason::StateUnknown:
      return "state unknown: " + refusal.detail;
    case Reason::StartedByOthers:
      return "started by" + units;
    case Reason::NeededByOthers:
      return "needed by" + units;
    case Reason::RefusesStop:
      return "refuses manual stop";
    case Reason::PartStays:
      return "part stays: " + refusal.detail;
    case Reason::ToolInside:
      return "tool inside " + refusal.detail;
    case Reason::AnotherSessionActing:
      return "another session acting";
    case Reason::MaskedBelow:
      return "masked below: " + refusal.detail;
    case Reason::DisablesOthers:
      return "disables" + units;
  }
  return "?";
}

int report(const unit::CreateOutcome& outcome) {
  const int status = reportFirstLine(outcome);
  reportNotes(outcome);
  return status;
}

int reportFirstLine(const unit::RemoveOutcome& outcome);

/// The outcome's first line, then what else the reload did, a line each.
int report(const unit::RemoveOutcome& outcome) {
  const int status = reportFirstLine(outcome);
  if (outcome.restoredPrevious) std::cout << "restored previous\n";
  for (const auto& [what, units] : {std::pair{"reload applied", &outcome.reloadApplied},
                                    std::pair{"broken by reload", &outcome.brokenByReload},
                                    std::pair{"noted", &outcome.noted}}) {
    if (units->empty()) continue;
    std::cout << what << ":";
    for (const std::string& unit : *units) std::cout << " " << unit;
    std::cout << "\n";
  }
  return status;
}

int reportFirstLine(const unit::RemoveOutcome& outcome) {
  using Kind = unit::RemoveOutcome::Kind;
  const std::string error = outcome.error ? outcome.error->text : "";
  switch (outcome.kind) {
    case Kind::Removed:
      std::cout << "removed";
      if (!outcome.stoppedInstances.empty()) std::cout << " stopped";
      for (const std::string& instance : outcome.stoppedInstances) std::cout << " " << instance;
      std::cout << "\n";
      return 0;
    case Kind::NotStopped:
      std::cout << "not stopped: " << error << "\n";
      return 1;
    case Kind::Refused:
      std::cout << "refused: " << (outcome.refusal ? refusalWords(*outcome.refusal) : error)
                << "\n";
      return 1;
    case Kind::RemoveFailed:
      std::cout << "remove failed: " << error
                << (outcome.stoppedAndDisabled ? " after stop and disable" : "") << "\n";
      return 1;
    case Kind::ReloadFailed:
      std::cout << "reload failed: " << error << "\n";
      return 1;
    case Kind::Uncovered:
      std::cout << (outcome.unmasked ? "unmasked " : "uncovered ")
                << unit::property(outcome.answering, "FragmentPath") << " "
                << unit::property(outcome.answering, "UnitFileState") << " "
                << unit::property(outcome.answering, "ActiveState") << "\n";
      return 0;
    case Kind::LeftBehind:
      std::cout << "left:";
      if (!outcome.remaining.empty()) std::cout << " " << outcome.remaining;
      for (const unit::LeftProcess& process : outcome.leftProcesses) {
        std::cout << " " << process.pid << " (" << process.command << ")";
      }
      std::cout << "\n";
      return 1;
    case Kind::NotAskedAfter:
      std::cout << "not asked after: " << error << "\n";
      return 1;
    case Kind::Interrupted:
      std::cout << "interrupted after " << outcome.done.size() << " steps: " << error << "\n";
      return 1;
  }
  return 1;
}

/// SIGTERM, SIGINT and SIGHUP as a request to quit: the call that runs ends, nothing after it.
class SignalWatcher final : public process::CallWatcher {
 public:
  SignalWatcher() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    struct sigaction action {};
    action.sa_handler = [](int) {
      caught_ = 1;
      if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    };
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  }
  void starting(const std::vector<std::string>&) override {}
  bool interruptRequested() override { return caught_ != 0; }
  int wakeFd() override { return wake_[0]; }
  void settling(std::string_view) override {}

 private:
  static inline volatile sig_atomic_t caught_ = 0;
  static inline int wake_[2] = {-1, -1};
};

/// Moves this process into the control group of `unit`, in every hierarchy that has it.
bool moveIntoControlGroup(const std::string& unit) {
  process::ProcessRunner runner;
  const unit::ShownUnit shown = unit::showUnit(runner, unit, "ControlGroup");
  const std::string group = unit::property(shown.properties, "ControlGroup");
  if (group.empty()) return false;
  bool moved = false;
  for (const std::string root :
       {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
    std::ofstream procs(root + group + "/cgroup.procs");
    if (procs && (procs << getpid() << std::flush)) moved = true;
  }
  return moved;
}

int setImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = 0;
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return 1;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  const int result = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : 1;
  close(fd);
  return result;
}

/// Runs `sh -c script` and waits for it: its exit status, or -1.
int runShell(const std::string& script) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unit::ServiceConfig configFor(const std::vector<std::string>& args) {
  return unit::ServiceConfig{args[1], "tolvane system test", args.size() == 4 ? args[3] : "root",
                             args[2], unit::workingDirectoryFor(args[2], std::string("/"))};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "list") {
    const unit::ServiceList listed = unit::listServiceUnits();
    if (listed.error) {
      std::cout << "error: " << listed.error->text << "\n";
      return 1;
    }
    for (const std::string_view name : listed.names) std::cout << name << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "details") {
    process::ProcessRunner runner;
    const unit::ServiceDetails details = unit::queryServiceDetails(args[1], runner);
    std::string status = details.status.text;
    if (details.instances) {
      status = "template\n";
      for (const unit::UnitInstance& instance : *details.instances) {
        status += "instance " + instance.name + " " + instance.activeState + "\n";
      }
    }
    std::cout << unit::formatDisplayText(status, details.log.text);
    return 0;
  }
  if ((args.size() == 3 || args.size() == 4) && args[0] == "create") {
    // As the form completes it: the service starts in its program's directory.
    SignalWatcher watcher;
    process::ProcessRunner runner(&watcher);
    return report(unit::createSystemdService(configFor(args), unit::unitDirectory, runner));
  }
  if (args.size() == 4 && args[0] == "create-after-list") {
    // As the interface does it: the list read first, then, after `sh -c SCRIPT` (another
    // administrator at work meanwhile), the creation.
    unit::RealSystemd systemd;
    (void)systemd.listServiceUnits();
    if (runShell(args[3]) != 0) return 2;
    return report(systemd.create(configFor({args[0], args[1], args[2]}), nullptr));
  }
  if (args.size() == 2 && args[0] == "remove") {
    SignalWatcher watcher;
    process::ProcessRunner runner(&watcher);
    return report(unit::removeSystemdService(args[1], unit::unitDirectory, runner));
  }
  if (args.size() == 2 && args[0] == "remove-inside") {
    if (!moveIntoControlGroup(args[1])) {
      std::cout << "could not move into the control group of " << args[1] << "\n";
      return 2;
    }
    process::ProcessRunner runner;
    return report(unit::removeSystemdService(args[1], unit::unitDirectory, runner));
  }
  if (args.size() == 3 && args[0] == "immutable") return setImmutable(args[1], args[2] == "on");
  std::cerr << "usage: unit_probe list | details NAME | create NAME COMMAND [USER] |\n"
               "       create-after-list NAME COMMAND SCRIPT | remove NAME |\n"
               "       remove-inside NAME | immutable PATH on|off\n";
  return 2;
}

// A small command-line front of the unit-management layer, run inside the test container:
//   unit_probe list | details NAME | create NAME COMMAND [USER] | remove NAME
// Prints the names, the details text (for a template "template" and an "instance NAME STATE" line
// for each instance in place of the status), or what a creation or a removal did: "started",
// "restarted", "removed" (with " stopped INSTANCE..." for a template's instances), each exiting 0;
// else, exiting 1, "refused: WHY", "write failed: TEXT", "start failed: TEXT", "not running: TEXT",
// "not stopped: TEXT", "remove failed: TEXT" (" after stop and disable" when they ran),
// "reload failed: TEXT".
#include <iostream>
#include <string>
#include <vector>

#include "unit/creation.h"
#include "unit/details.h"
#include "unit/listing.h"
#include "unit/removal.h"
#include "unit/rules.h"

namespace {

std::string refusalWords(const unit::CreateRefusal& refusal) {
  using Reason = unit::CreateRefusal::Reason;
  switch (refusal.reason) {
    case Reason::Field:
      return refusal.field.problem == unit::ConfigProblem::UnknownUser ? "unknown user" : "field";
    case Reason::NameInUse:
      return "name in use by " + refusal.detail;
    case Reason::NoSystemctl:
      return "no systemctl: " + refusal.detail;
    case Reason::StateUnknown:
      return "state unknown: " + refusal.detail;
  }
  return "?";
}

int report(const unit::CreateOutcome& outcome) {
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
      std::cout << "not running: " << error << "\n";
      return 1;
  }
  return 1;
}

int report(const unit::RemoveOutcome& outcome) {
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
      std::cout << "refused: " << (outcome.refusal ? outcome.refusal->detail : error) << "\n";
      return 1;
    case Kind::RemoveFailed:
      std::cout << "remove failed: " << error
                << (outcome.stoppedAndDisabled ? " after stop and disable" : "") << "\n";
      return 1;
    case Kind::ReloadFailed:
      std::cout << "reload failed: " << error << "\n";
      return 1;
  }
  return 1;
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
    for (const std::string& name : listed.names) std::cout << name << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "details") {
    unit::ProcessRunner runner;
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
    const unit::ServiceConfig conf{args[1], "tolvane system test",
                                   args.size() == 4 ? args[3] : "root", args[2],
                                   unit::workingDirectoryFor(args[2], std::string("/"))};
    unit::ProcessRunner runner;
    return report(unit::createSystemdService(conf, unit::unitDirectory, runner));
  }
  if (args.size() == 2 && args[0] == "remove") {
    unit::ProcessRunner runner;
    return report(unit::removeSystemdService(args[1], unit::unitDirectory, runner));
  }
  std::cerr << "usage: unit_probe list | details NAME | create NAME COMMAND [USER] | remove NAME\n";
  return 2;
}

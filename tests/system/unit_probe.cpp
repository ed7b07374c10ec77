// A small command-line front of the unit-management layer, run inside the test container:
//   unit_probe list | details NAME | create NAME COMMAND | remove NAME
// Prints the names, the details text, or "ok"; an error prints "error: TEXT" ("not stopped: TEXT"
// when a removal could not stop the unit, "refused" for a command the unit file cannot carry)
// and exits 1.
#include <iostream>
#include <string>
#include <vector>

#include "unit/details.h"
#include "unit/listing.h"
#include "unit/rules.h"
#include "unit/service.h"

namespace {

int report(const unit::MaybeError& error) {
  if (error && error->unitNotStopped) {
    std::cout << "not stopped: " << error->text << "\n";
    return 1;
  }
  if (error) {
    std::cout << "error: " << error->text << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "list") {
    const unit::ServiceList listed = unit::listServiceUnits();
    if (listed.error) return report(listed.error);
    for (const std::string& name : listed.names) std::cout << name << "\n";
    return 0;
  }
  if (args.size() == 2 && args[0] == "details") {
    const unit::ServiceDetails details = unit::queryServiceDetails(args[1]);
    std::cout << unit::formatDisplayText(details.status.text, details.log.text);
    return 0;
  }
  if (args.size() == 3 && args[0] == "create") {
    // As the form completes it: the service starts in its program's directory.
    const unit::ServiceConfig conf{args[1], "tolvane system test", "root", args[2],
                                   unit::workingDirectoryFor(args[2], std::string("/"))};
    if (unit::checkServiceConfig(conf)) {
      std::cout << "refused\n";
      return 1;
    }
    unit::ProcessRunner runner;
    return report(unit::createSystemdService(conf, unit::unitDirectory, runner));
  }
  if (args.size() == 2 && args[0] == "remove") {
    unit::ProcessRunner runner;
    return report(unit::removeSystemdService(args[1], unit::unitDirectory, runner));
  }
  std::cerr << "usage: unit_probe list | details NAME | create NAME COMMAND | remove NAME\n";
  return 2;
}

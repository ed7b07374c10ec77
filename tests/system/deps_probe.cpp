// What the deletion's pure checks make of a real systemd, run inside the test container:
//   deps_probe dependents NAME          "starts UNIT", "needs UNIT", "noted UNIT TYPE" lines,
//                                       from systemctl show NAME with the deletion's question
//   deps_probe disable-reach NAME       "PATH UNIT" for each link that disabling NAME removes
//                                       below /etc/systemd/system, and the unit it goes for
//   deps_probe spawning-sockets NAME    the sockets that spawn instances of template NAME
// Exits 0; 1 with "error: TEXT" when systemctl could not be asked or the reach is not known.
#include <iostream>
#include <string>
#include <vector>

#include "unit/command.h"
#include "unit/dependency_types.h"
#include "unit/install_section.h"
#include "unit/paths.h"
#include "unit/removal_checks.h"
#include "unit/removal_plan.h"
#include "unit/spawning_sockets.h"
#include "unit/systemctl.h"

namespace {

int dependents(const std::string& name) {
  unit::ProcessRunner runner;
  const unit::ShownUnit shown = unit::showUnit(runner, name, unit::removalQuestion);
  if (shown.error) {
    std::cout << "error: " << shown.error->text << "\n";
    return 1;
  }
  const unit::DependentUnits units =
      unit::dependentUnits(shown.properties, unit::enablementLinks(name, unit::unitDirectory));
  for (const std::string& starter : units.starters) std::cout << "starts " << starter << "\n";
  for (const std::string& needer : units.needers) std::cout << "needs " << needer << "\n";
  for (const unit::NotedUnit& noted : units.noted) {
    std::cout << "noted " << noted.unit << " " << noted.type << "\n";
  }
  return 0;
}

int disableReach(const std::string& name) {
  const unit::DisableReach reach =
      unit::disableReach(name, unit::unitDirectory, unit::unitSearchPlaces(unit::unitDirectory));
  if (reach.error) {
    std::cout << "error: " << reach.error->text << "\n";
    return 1;
  }
  for (const unit::DisabledLink& link : reach.links) {
    std::cout << link.path << " " << link.unit << "\n";
  }
  return 0;
}

int spawningSockets(const std::string& name) {
  unit::ProcessRunner runner;
  const unit::QueryOutput listed = runner.query("systemctl", unit::listSocketUnitsArgs());
  if (listed.error) {
    std::cout << "error: " << listed.error->text << "\n";
    return 1;
  }
  const unit::ShownUnits shown = unit::showUnits(
      runner, unit::spawningSocketCandidates(name, listed.text), unit::spawningSocketQuestion);
  if (shown.error) {
    std::cout << "error: " << shown.error->text << "\n";
    return 1;
  }
  for (const std::string& socket : unit::socketsThatSpawn(name, shown.units)) {
    std::cout << socket << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "dependents") return dependents(args[1]);
  if (args.size() == 2 && args[0] == "disable-reach") return disableReach(args[1]);
  if (args.size() == 2 && args[0] == "spawning-sockets") return spawningSockets(args[1]);
  std::cerr << "usage: deps_probe dependents NAME | disable-reach NAME | spawning-sockets NAME\n";
  return 2;
}

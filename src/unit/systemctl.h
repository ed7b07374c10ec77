#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "unit/command.h"
#include "unit/error.h"

namespace unit {

/// What systemctl says of a unit: the calls' argument vectors, the reading of their answers, and
/// the questions asked through a CommandRunner. Nothing else in the tool speaks to systemctl.

/// The properties of a unit, by name, as `systemctl show` prints them.
using Properties = std::map<std::string, std::string, std::less<>>;

/// The arguments of a systemctl call on one unit: VERB UNIT OPTIONS... For a unit name that
/// begins with "-", which systemctl would read as an option (a unit file named
/// "-Hhost.service" would make it talk to another machine), VERB OPTIONS... -- UNIT instead.
std::vector<std::string> systemctlUnitArgs(std::string_view verb, std::string_view unit,
                                           std::vector<std::string> options = {});

/// systemctl list-units for every loaded service, one plain line each.
std::vector<std::string> listServiceUnitsArgs();

/// The properties of `systemctl show` output ("Key=Value" lines).
Properties parseProperties(std::string_view text);

/// The value of `key` in `properties`; empty when it is not there.
std::string property(const Properties& properties, std::string_view key);

/// What `systemctl show` said of one unit.
struct ShownUnit {
  Properties properties;
  /// The query failed (or was interrupted): then `properties` holds what it printed.
  MaybeError error;
};

/// Asks systemd for the properties `names` ("Id,LoadState") of `unit` through `runner`.
ShownUnit showUnit(CommandRunner& runner, std::string_view unit, std::string_view names);

/// How long probeSystemd waits for systemd's answer.
inline constexpr std::chrono::milliseconds probeTimeLimit{3000};

/// Asks systemd one short question (its version), announced to the runner's watcher like every
/// call: absent when it answered within probeTimeLimit; else why not (it did not answer in
/// time, systemctl cannot be run, the question was interrupted: then `interrupted` is set).
MaybeError probeSystemd(CommandRunner& runner);

/// Whether a unit in `activeState` runs (or is about to, or is stopping): active, activating,
/// reloading, deactivating, refreshing.
bool isRunningState(std::string_view activeState);

/// A loaded instance of a template ("web@a.service" of "web@.service") and its active state.
struct UnitInstance {
  std::string name;
  std::string activeState;
  bool operator==(const UnitInstance&) const = default;
};

/// The instances of template `templateName` in the output of the list-units call of
/// listServiceUnitsArgs (UNIT LOAD ACTIVE SUB DESCRIPTION lines). systemctl is given no pattern:
/// a template's name may hold a backslash, which a pattern would read as an escape.
std::vector<UnitInstance> parseTemplateInstances(std::string_view listUnitsOutput,
                                                 std::string_view templateName);

/// systemd's account of a unit that did not keep running, from the properties of systemctl show
/// (ActiveState, SubState, Result, ExecMainCode, ExecMainStatus), worded as systemctl status
/// words it: "failed (Result: exit-code), code=exited, status=203/EXEC".
std::string unitFailure(const Properties& properties);

/// systemd's name of an exit status, as systemctl status shows it ("EXEC" for 203, "SUCCESS"
/// for 0); empty for a status without one.
std::string_view exitStatusName(int status);

}  // namespace unit

#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/command.h"
#include "unit/error.h"

namespace unit {

/// What systemctl says of a unit: the calls' argument vectors, the reading of their answers, and
/// the questions asked through a CommandRunner. Nothing else in the tool speaks to systemctl.

/// The properties of a unit, by name, as `systemctl show` prints them ("Key=Value" lines). A key
/// printed more than once (one ExecStartEx= line for each command) keeps every value, in order;
/// `property` gives the first.
using Properties = std::multimap<std::string, std::string, std::less<>>;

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
ShownUnit showUnit(process::CommandRunner& runner, std::string_view unit, std::string_view names);

/// The systemctl calls and questions about one unit, through a runner: the unit's name enters
/// the arguments as systemctlUnitArgs places it.
class UnitCalls {
 public:
  UnitCalls(process::CommandRunner& runner, std::string unit)
      : runner_(runner), unit_(std::move(unit)) {}

  const std::string& unit() const { return unit_; }
  /// systemctl VERB UNIT ("enable", "stop", "reset-failed"): as CommandRunner::run.
  MaybeError run(std::string_view verb) const;
  /// systemctl VERB UNIT OPTIONS... ("enable", {"--no-reload"}).
  MaybeError run(std::string_view verb, std::vector<std::string> options) const;
  /// The properties `names` ("ActiveState,SubState") of the unit.
  ShownUnit show(std::string_view names) const { return showUnit(runner_, unit_, names); }
  /// Waits `duration` while the unit, just started, settles: as CommandRunner::settle.
  bool settle(std::chrono::milliseconds duration) const { return runner_.settle(unit_, duration); }

 private:
  process::CommandRunner& runner_;
  std::string unit_;
};

/// systemctl daemon-reload: systemd reads the unit files anew.
MaybeError reloadDaemon(process::CommandRunner& runner);

/// How long probeSystemd waits for systemd's answer.
inline constexpr std::chrono::milliseconds probeTimeLimit{3000};

/// Asks systemd one short question (its version), announced to the runner's watcher like every
/// call: absent when it answered within probeTimeLimit; else why not (it did not answer in
/// time, systemctl cannot be run, the question was interrupted: then `interrupted` is set).
MaybeError probeSystemd(process::CommandRunner& runner);
/// probeSystemd asking the manager's properties `names` ("Version,UnitPath") instead, which it
/// puts into `manager` when systemd answered.
MaybeError probeSystemd(process::CommandRunner& runner, std::string_view names,
                        Properties& manager);

/// Whether the main process of a simple service is alive, from `properties` of systemctl show
/// (SubState, MainPID): SubState "running" and a MainPID above 0. ActiveState does not tell: a
/// service whose program exited stays "active" with RemainAfterExit=yes (SubState "exited",
/// MainPID 0, on systemd 252, 257 and 262 alike).
bool isMainProcessRunning(const Properties& properties);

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

// ---- Several units in one show ----

/// Parses the output of `systemctl show` for several units: one block of "Key=Value" lines for
/// each unit, in the order asked, the blocks apart by an empty line.
std::vector<Properties> parseShownUnits(std::string_view text);

/// The words of a list property (DropInPaths, Conflicts, ConflictedBy): separated by blanks.
std::vector<std::string> shownList(std::string_view value);

/// The unit names of a list property as systemctl show prints them (RequiredBy, TriggeredBy):
/// separated by blanks; a name that needs quoting (one with a backslash, "a\\x2db.service") is
/// printed in double quotes with C escapes inside, and comes back as systemd names it.
std::vector<std::string> shownNames(std::string_view value);

/// The Id of each of `units` whose `key` has one of `values`.
std::vector<std::string> unitsWhere(const std::vector<Properties>& units, std::string_view key,
                                    const std::vector<std::string_view>& values);

/// What `systemctl show` said of one or more units.
struct ShownUnits {
  std::vector<Properties> units;
  /// The query failed (or was interrupted).
  MaybeError error;
};

/// The properties `names` of each of `units`, in one call (nothing is asked for no units).
ShownUnits showUnits(process::CommandRunner& runner, const std::vector<std::string>& units,
                     std::string_view names);

// ---- What a creation asks ----
// Before and after it acts: what systemd assembled of a unit, which units it ties to it, which
// files changed on disk since they were loaded.

/// One command of ExecStartEx= as systemctl show prints it:
/// "{ path=/bin/sleep ; argv[]=/bin/sleep 5 ; flags=ignore-failure ; start_time=... }".
struct ShownCommand {
  std::string path;
  /// The arguments, argv[0] included, joined by one blank each, as systemctl prints them.
  std::string argv;
  /// systemd's names of the prefixes: ignore-failure ("-"), no-env-expand (":"), privileged
  /// ("+"), no-setuid ("!"), ambient ("!!"); "@" has none, it shows in argv[0].
  std::vector<std::string> flags;
  bool operator==(const ShownCommand&) const = default;
};

/// Reads one ExecStartEx= value; nothing when it is not of that form.
std::optional<ShownCommand> parseShownCommand(std::string_view value);

/// Id and NeedDaemonReload of every running service, socket, timer and path unit (active,
/// activating or reloading): those with NeedDaemonReload=yes have files that changed on disk
/// since systemd loaded them, and a reload applies the changes. The units that do not run are
/// left out: a reload changes nothing that runs of them, and asking all units costs a tenth of
/// a second.
ShownUnits showRunningUnitsPendingReload(process::CommandRunner& runner);

/// The properties `names` of `unit` and, in the same call, what showRunningUnitsPendingReload
/// asks: systemctl shows the unit named first (whatever its state), then every running unit the
/// pattern matches (the unit again among them when it runs). `units`: the unit's block first.
ShownUnits showUnitAndRunningUnits(process::CommandRunner& runner, std::string_view unit,
                                   std::string_view names);

/// The folders systemd loads unit files from, in its order (the manager's UnitPath).
ShownUnits showUnitSearchPath(process::CommandRunner& runner);

// ---- What a deletion asks ----

/// systemctl list-units for every loaded socket unit, one plain line each (UNIT LOAD ACTIVE SUB
/// DESCRIPTION): where the loaded instances of a socket template are found.
std::vector<std::string> listSocketUnitsArgs();

}  // namespace unit

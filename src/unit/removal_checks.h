#pragma once
// The decisions of a deletion, taken from what systemd says of the unit (the properties of
// `systemctl show`) and from the folders it reads: who would start or need the unit once it is
// gone, whether the entry is an alias, an entry over a packaged unit or a mask, which instances
// of a template run from its file, which drop-in folders belong to the unit alone, and what is
// left of it afterwards. Nothing here runs a program.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/paths.h"
#include "unit/systemctl.h"

namespace unit {

/// The unit names of a list property such as TriggeredBy ("a.path b.socket"), unquoted as
/// shownNames reads them.
std::vector<std::string> propertyWords(const Properties& properties, std::string_view key);

/// The units that would start the unit again once it is gone: dependentUnits(unit,
/// links).starters (TriggeredBy, UpheldBy; a hold through H.upholds/NAME among `links`, the
/// unit's enablement links that disable removes, is none).
std::vector<std::string> unitsThatStartIt(const Properties& unit,
                                          const std::vector<std::string>& links = {});

/// The units that its stop would take down or that would fail without it:
/// dependentUnits(unit, links).needers (RequiredBy, RequisiteOf, BoundBy, ConsistsOf,
/// OnFailureOf, OnSuccessOf, PropagatesStopTo, SliceOf; a hold through H.requires/NAME among
/// `links` is none). Wanting is weak: WantedBy is none of them.
std::vector<std::string> unitsThatNeedIt(const Properties& unit,
                                         const std::vector<std::string>& links = {});

/// Whether a unit counts for the deletion of another: it runs (or is on its way up or down),
/// or it is enabled, so that it starts at the next boot.
bool isActiveOrEnabled(const Properties& unit);

/// Whether the listed entry `name` is an alias in systemd's eyes: the unit it loads under that
/// name has another Id. A name systemd does not know (not-found) is none.
bool isAlias(std::string_view name, const Properties& unit);

/// Whether a stop by hand would be refused: RefuseManualStop=yes, or CanStop=no.
bool refusesStop(const Properties& unit);

/// The instances among `instances` (the properties of each, as systemctl show gives them) that
/// systemd loads from the template's own file `templatePath`: an instance with a file of its
/// own (web@own.service beside web@.service) is another unit and is left alone.
std::vector<std::string> instancesOfTemplateFile(const std::vector<Properties>& instances,
                                                 std::string_view templatePath);

/// The folders in which a unit's own drop-ins may lie and which `systemctl revert` cleans: the
/// unit folder, /etc/systemd/system.control, /run/systemd/system and /run/systemd/system.control.
std::vector<std::string> dropInPlaces(std::string_view directory = unitDirectory);

/// The drop-in folders of unit `name` alone that exist in `places`: PLACE/NAME.d. The folders
/// that apply to several units (a name prefix "web-.service.d", "service.d") are not among them.
std::vector<std::string> ownDropInFolders(std::string_view name,
                                          const std::vector<std::string>& places);

/// The folders below the unit folder from which systemd loads a unit by its name when nothing in
/// the unit folder does: runtime units and those of packages, in systemd's order.
std::vector<std::string> lowerUnitPlaces();

/// Where a deletion looks besides the unit folder: the places of a unit's own drop-in folders
/// (dropInPlaces), those of the units below the unit folder (lowerUnitPlaces), and the control
/// groups.
struct UnitPlaces {
  std::vector<std::string> dropIns;
  std::vector<std::string> below;
  /// Where the control groups are mounted.
  std::string cgroupRoot = "/sys/fs/cgroup";
};

/// The first file of the name `name` in `places` (each a folder): the unit that systemd loads by
/// that name once the entry in the unit folder is gone. Empty when there is none.
std::string lowerUnitFile(std::string_view name, const std::vector<std::string>& places);

/// Every folder in which systemd looks for a unit file or link by its name, `directory` (the
/// unit folder) among them.
std::vector<std::string> unitSearchPlaces(std::string_view directory = unitDirectory);

/// Whether systemd resolves `name` through a link that is no longer on disk: it loads it as a
/// unit of another Id whose file (FragmentPath) is there, and no file or link of that name (nor
/// of its template, for an instance) is in `places`. A deletion of an alias cut off before its
/// reload leaves such a name behind; a daemon-reload forgets it.
bool resolvesThroughVanishedLink(std::string_view name, const Properties& unit,
                                 const std::vector<std::string>& places);

/// The links of unit `name` in the .wants, .requires and .upholds folders of `directory`, which
/// disable removes.
std::vector<std::string> enablementLinks(std::string_view name, std::string_view directory);

/// This process's control group as systemd names them, from the text of /proc/self/cgroup: the
/// path in the unified hierarchy ("0::PATH"), or in the name=systemd one where there is no
/// unified one.
std::string ownControlGroup(std::string_view procSelfCgroup);

/// Whether control group `inner` is `outer` or lies below it.
bool isWithinControlGroup(std::string_view inner, std::string_view outer);

/// A process still in a unit's control group.
struct LeftProcess {
  pid_t pid = 0;
  std::string command;  ///< its comm, as ps shows it
  bool operator==(const LeftProcess&) const = default;
};

/// The processes in control group `group` and below it, read from the cgroup file system under
/// `root` (the unified hierarchy at ROOT, ROOT/unified or the named one at ROOT/systemd).
std::vector<LeftProcess> processesInControlGroup(std::string_view group,
                                                 std::string_view root = "/sys/fs/cgroup");

}  // namespace unit

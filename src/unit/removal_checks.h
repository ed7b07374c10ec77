#pragma once
// The decisions of a deletion, taken from what systemd says of the unit (the properties of
// `systemctl show`) and from the folders it reads: who would start or need the unit once it is
// gone, whether it counts and refuses a stop, which instances of a template run from its file,
// which drop-in folders and enablement links belong to the unit alone. systemd's search path and
// the control groups have files of their own. Nothing here runs a program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/control_group.h"
#include "unit/paths.h"
#include "unit/search_path.h"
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

/// Where a deletion looks besides the unit folder: the places of a unit's own drop-in folders
/// (dropInPlaces), those of the units below the unit folder (lowerUnitPlaces), and the control
/// groups.
struct UnitPlaces {
  std::vector<std::string> dropIns;
  std::vector<std::string> below;
  /// Where the control groups are mounted.
  std::string cgroupRoot = "/sys/fs/cgroup";
};

/// The links of unit `name` in the .wants, .requires and .upholds folders of `directory`, which
/// disable removes.
std::vector<std::string> enablementLinks(std::string_view name, std::string_view directory);

}  // namespace unit

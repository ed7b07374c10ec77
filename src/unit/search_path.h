#pragma once
// systemd's search path for units: the folders in which it looks for a unit file or link by its
// name, in its order, and what a name resolves to there. Nothing here runs a program.

#include <string>
#include <string_view>
#include <vector>

#include "unit/paths.h"
#include "unit/systemctl.h"

namespace unit {

/// Whether the listed entry `name` is an alias in systemd's eyes: the unit it loads under that
/// name has another Id. A name systemd does not know (not-found) is none.
bool isAlias(std::string_view name, const Properties& unit);

/// The folders below the unit folder from which systemd loads a unit by its name when nothing in
/// the unit folder does: runtime units and those of packages, in systemd's order.
std::vector<std::string> lowerUnitPlaces();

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

}  // namespace unit

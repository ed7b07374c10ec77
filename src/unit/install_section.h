#pragma once
// What `systemctl disable` will remove, known before anything: the [Install] sections as
// systemd's install.c reads them (the unit file, then its drop-ins), the names disable marks
// (the unit and its Also= units, followed from unit to unit), and the links below the unit
// folder that carry one of those names. systemctl's --dry-run cannot say it: on 252, 257 and
// 262 it removes the links all the same.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/error.h"

namespace unit {

/// What a unit's [Install] section says.
struct InstallSection {
  std::vector<std::string> wantedBy;
  std::vector<std::string> requiredBy;
  std::vector<std::string> upheldBy;
  std::vector<std::string> alias;
  std::vector<std::string> also;
  std::string defaultInstance;
  bool operator==(const InstallSection&) const = default;
};

/// Applies the [Install] lines of one file's `text` to `section`, as systemd reads them: the
/// unit file first, then each drop-in. An empty WantedBy=, RequiredBy=, UpheldBy= or Alias=
/// empties what came before; Also= only adds; DefaultInstance= replaces. Other sections and
/// comments are passed over, a line ending in a backslash goes on on the next.
void readInstallLines(std::string_view text, InstallSection& section);

/// The files from which systemd reads the [Install] section of unit `name`, in its order: the
/// first file of the name in `places` (for an instance without one, its template's), then the
/// ".conf" files of NAME.d (and TEMPLATE.d for an instance) in every place, one per file name
/// (the first place's), ordered by file name. Empty when there is no file, or it is a mask.
std::vector<std::string> installFiles(std::string_view name,
                                      const std::vector<std::string>& places);

/// The [Install] section of unit `name` from the files of installFiles.
InstallSection installSectionOf(std::string_view name, const std::vector<std::string>& places);

/// The links `systemctl enable NAME` makes below `directory` (the unit folder) from `section`,
/// NAME's [Install] section, as systemd's install.c makes them: NAME in the ".wants" folder of
/// each WantedBy= unit, in the ".requires" folder of each RequiredBy= unit and in the ".upholds"
/// folder of each UpheldBy= unit, and each Alias= name in the folder itself. What Also= names
/// (other units, enabled in turn) and names with specifiers are not among them.
std::vector<std::string> linksEnableMakes(std::string_view name, const InstallSection& section,
                                          std::string_view directory);

/// A name of Also= with its specifiers resolved for unit `unit` (%n, %N, %p, %i, %j, %%);
/// an error for any other specifier.
struct ResolvedName {
  std::string name;
  MaybeError error;
};
ResolvedName resolveInstallName(std::string_view word, std::string_view unit);

/// The names `systemctl disable NAME` marks for removal: `name`, then the Also= units of each
/// marked unit in turn (from `sectionOf`), each once. An Also= name with a specifier this tool
/// does not resolve is an error: what disable would reach is then not known.
struct MarkedNames {
  std::vector<std::string> names;
  MaybeError error;
};
MarkedNames namesDisableMarks(std::string_view name,
                              const std::function<InstallSection(std::string_view)>& sectionOf);

/// A symbolic link below the unit folder.
struct ConfigLink {
  std::string path;
  /// Where it points, made absolute.
  std::string target;
  /// Where following it (and the links it leads to) ends: the file, or the first path that is
  /// not there.
  std::string destination;
  bool operator==(const ConfigLink&) const = default;
};

/// Every link in `directory` and in the folders below it whose own name is a unit name (as
/// systemd passes over the others: a link "x.conf" in a drop-in folder stays).
std::vector<ConfigLink> configLinks(std::string_view directory);

/// A link that disable removes, and the marked name it removes it for.
struct DisabledLink {
  std::string path;
  std::string unit;
  bool operator==(const DisabledLink&) const = default;
};

/// The links among `links` that `systemctl disable` removes when it marked `marked`: those
/// named after a marked name (or whose template is one), those whose destination is a file of
/// a marked name, and, again and again, those that lead to a link removed so.
std::vector<DisabledLink> linksDisableRemoves(const std::vector<std::string>& marked,
                                              const std::vector<ConfigLink>& links);

/// Those of `removed` that are not the links of unit `name`: an Also= unit's.
std::vector<DisabledLink> linksOfOtherUnits(const std::vector<DisabledLink>& removed,
                                            std::string_view name);

/// What disabling `name` removes below `directory` (the unit folder), the [Install] sections
/// read from `places` (unitSearchPlaces).
struct DisableReach {
  std::vector<DisabledLink> links;
  MaybeError error;
};
DisableReach disableReach(std::string_view name, std::string_view directory,
                          const std::vector<std::string>& places);

}  // namespace unit

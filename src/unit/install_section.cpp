/*
 * Works out, from [Install] text and from symbolic links on disk, which links enabling a unit
 * would create and which links disabling it would remove. One path finds the unit's file and its
 * drop-ins, then folds their lines in order into a single InstallSection, from which the links to
 * create are built as paths. The disable path starts from one name, widens it to a set of marked
 * names through Also=, collects the links below the configuration folder, and picks those that
 * lead back to a marked name. Nothing here writes to disk. The order of the places passed in
 * matters throughout, because an earlier place hides a later one.
 */
#include "unit/install_section.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "text/file.h"

namespace unit {

namespace {

// The result is a view into the argument, so it must not outlive that text. Carriage returns count
// as blanks, so a file with CRLF line ends reads the same as one without.
std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

/// The words of a value, blanks between them; quotes around a word are taken off.
std::vector<std::string> valueWords(std::string_view value) {
  std::vector<std::string> words;
  std::istringstream in{std::string(value)};
  for (std::string word; in >> word;) {
    // The size test keeps a lone quote character as a word: its front and back are the same
    // character, and without the test it would be cut to an empty word.
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') &&
        word.back() == word.front()) {
      word = word.substr(1, word.size() - 2);
    }
    words.push_back(std::move(word));
  }
  return words;
}

/// A list setting: an empty value empties it, any other adds its words.
void assignList(std::vector<std::string>& list, std::string_view value) {
  // Order therefore matters across files: a drop-in with a bare "WantedBy=" drops what the unit
  // file listed, and lines after it start a new list.
  if (value.empty()) {
    list.clear();
    return;
  }
  for (std::string& word : valueWords(value)) list.push_back(std::move(word));
}

std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path + std::string(name);
}

std::string fileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A folder that cannot be opened gives an empty list, which callers treat like a folder that is
// not there. Names are sorted because readdir promises no order.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* item = readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Only read: closing it cannot lose anything.
  (void)closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// "web@.service" for "web@x.service"; empty for a name that is no instance.
std::string templateOf(std::string_view name) {
  const std::size_t at = name.find('@');
  const std::size_t dot = name.rfind('.');
  if (at == std::string_view::npos || dot == std::string_view::npos || dot <= at + 1) return {};
  return std::string(name.substr(0, at + 1)) + std::string(name.substr(dot));
}

/// Whether `name` is a unit name as systemd takes one for a link: allowed characters, a known
/// type, a non-empty name before it.
bool isUnitName(std::string_view name) {
  static constexpr std::string_view types[] = {".service", ".socket",    ".target", ".device",
                                               ".mount",   ".automount", ".swap",   ".timer",
                                               ".path",    ".slice",     ".scope"};
  if (name.empty() || name.size() > 255) return false;
  const bool typed = std::any_of(std::begin(types), std::end(types), [name](std::string_view t) {
    // The strict comparison rejects a bare ".service", which has a type but nothing before it.
    return name.size() > t.size() && name.ends_with(t);
  });
  if (!typed) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
  });
}

// Uses lstat, so a link that leads nowhere still counts as a link, and a path that is not there
// does not.
bool isLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

/// The target of link `path`, made absolute against the link's folder; empty when unreadable.
std::string absoluteLinkTarget(const std::string& path) {
  std::string target = text::linkTarget(path).value_or(std::string());
  if (!target.empty() && !target.starts_with('/')) {
    // The folder part keeps its trailing slash, and a path without a slash gives an empty folder,
    // since npos + 1 wraps to 0. The two parts are only put together: ".." in the target stays in
    // the result.
    target = joined(path.substr(0, path.rfind('/') + 1), target);
  }
  return target;
}

}  // namespace

// Adds to what `section` already holds and never resets it as a whole, so calling it for one file
// after another gives the merged settings. Keys outside [Install] and keys not listed below are
// passed over.
void readInstallLines(std::string_view text, InstallSection& section) {
  bool inInstall = false;
  std::string pending;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline: end is then the full size, and end + 1 would run past the
    // text, so the step is capped.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Blank lines and comments are skipped only at the start of a logical line; once a
    // continuation is pending, the next line is taken as part of it.
    if (pending.empty()) {
      const std::string_view bare = trimmed(line);
      if (bare.empty() || bare.front() == '#' || bare.front() == ';') continue;
    }
    // A line that ends in a backslash goes on on the next one, joined by a blank.
    if (std::string_view bare = trimmed(line); bare.ends_with('\\')) {
      pending += std::string(bare.substr(0, bare.size() - 1)) + " ";
      continue;
    }
    pending += std::string(line);
    const std::string whole = std::move(pending);
    // A moved-from string has no promised content, and the next round relies on pending being
    // empty to tell a new line from a continued one.
    pending.clear();
    const std::string_view bare = trimmed(whole);
    if (bare.front() == '[') {
      inInstall = bare == "[Install]";
      continue;
    }
    if (!inInstall) continue;
    const std::size_t equals = bare.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(bare.substr(0, equals));
    const std::string_view value = trimmed(bare.substr(equals + 1));
    if (key == "WantedBy") {
      assignList(section.wantedBy, value);
    } else if (key == "RequiredBy") {
      assignList(section.requiredBy, value);
    } else if (key == "UpheldBy") {
      assignList(section.upheldBy, value);
    } else if (key == "Alias") {
      assignList(section.alias, value);
    } else if (key == "Also") {
      // Unlike the list settings above, an empty value does not clear what was gathered; Also=
      // only grows.
      for (std::string& word : valueWords(value)) section.also.push_back(std::move(word));
    } else if (key == "DefaultInstance") {
      section.defaultInstance = std::string(value);
    }
  }
}

// Returns the unit file first and its drop-ins after it, the order in which they must be read. The
// result is empty when no unit file is found or when it is masked, and drop-ins are then not
// looked at either.
std::vector<std::string> installFiles(std::string_view name,
                                      const std::vector<std::string>& places) {
  const std::string templ = templateOf(name);
  std::string unitFile;
  for (const std::string& candidate : templ.empty()
                                          ? std::vector<std::string>{std::string(name)}
                                          : std::vector<std::string>{std::string(name), templ}) {
    for (const std::string& place : places) {
      const std::string path = joined(place, candidate);
      struct stat info {};
      if (stat(path.c_str(), &info) == 0) {
        unitFile = path;
        break;
      }
      // Here stat failed, so a link at this path is a dangling one. It ends the search instead of
      // letting a later place or the template supply the file.
      if (isLink(path)) return {};  // a link that leads nowhere: nothing to read
    }
    if (!unitFile.empty()) break;
  }
  if (unitFile.empty()) return {};
  // A mask (a link to /dev/null, an empty file) has no [Install] to read.
  struct stat info {};
  if (stat(unitFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return {};
  std::vector<std::string> files = {unitFile};
  std::map<std::string, std::string> dropIns;  // file name -> the first place's path
  std::vector<std::string> folders;
  // Folders are listed from strongest to weakest: the unit's own ".d" in each place, then the
  // template's. The map below depends on this order.
  for (const std::string& place : places)
    folders.push_back(joined(place, std::string(name) + ".d"));
  if (!templ.empty()) {
    for (const std::string& place : places) folders.push_back(joined(place, templ + ".d"));
  }
  for (const std::string& folder : folders) {
    for (const std::string& entry : folderEntries(folder)) {
      // emplace leaves an existing key alone, so the first folder holding "10-a.conf" hides that
      // name in later ones. The map also sorts by file name, so "10-a.conf" is read before
      // "20-b.conf" whichever folders they come from.
      if (entry.ends_with(".conf")) dropIns.emplace(entry, joined(folder, entry));
    }
  }
  for (const auto& [entry, path] : dropIns) files.push_back(path);
  return files;
}

InstallSection installSectionOf(std::string_view name, const std::vector<std::string>& places) {
  InstallSection section;
  for (const std::string& file : installFiles(name, places)) {
    // A file that cannot be opened is passed over, and the section keeps what the other files
    // gave.
    if (const std::optional<std::string> text = fileText(file)) readInstallLines(*text, section);
  }
  return section;
}

std::vector<std::string> linksEnableMakes(std::string_view name, const InstallSection& section,
                                          std::string_view directory) {
  std::vector<std::string> links;
  const auto below = [&](const std::vector<std::string>& units, std::string_view suffix) {
    for (const std::string& unit : units) {
      // Names with a specifier are left out here, not resolved, so the result can be shorter than
      // the lists in the section.
      if (unit.find('%') != std::string::npos) continue;
      links.push_back(joined(joined(directory, unit + std::string(suffix)), name));
    }
  };
  below(section.wantedBy, ".wants");
  below(section.requiredBy, ".requires");
  below(section.upheldBy, ".upholds");
  for (const std::string& alias : section.alias) {
    if (alias.find('%') == std::string::npos) links.push_back(joined(directory, alias));
  }
  return links;
}

ResolvedName resolveInstallName(std::string_view word, std::string_view unit) {
  const std::size_t dot = unit.rfind('.');
  const std::string_view stem = unit.substr(0, dot);
  const std::size_t at = stem.find('@');
  const std::string_view prefix = stem.substr(0, at);
  const std::string_view instance =
      at == std::string_view::npos ? std::string_view{} : stem.substr(at + 1);
  const std::size_t dash = prefix.rfind('-');
  const std::string_view last = dash == std::string_view::npos ? prefix : prefix.substr(dash + 1);
  ResolvedName resolved;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      resolved.name += word[i];
      continue;
    }
    // A "%" at the very end has no letter after it; the zero character stands in and falls to the
    // default case, which reports an error.
    const char specifier = i + 1 < word.size() ? word[++i] : '\0';
    switch (specifier) {
      case '%':
        resolved.name += '%';
        break;
      case 'n':
        resolved.name += unit;
        break;
      case 'N':
        resolved.name += stem;
        break;
      case 'p':
        resolved.name += prefix;
        break;
      case 'i':
        resolved.name += instance;
        break;
      case 'j':
        resolved.name += last;
        break;
      default:
        resolved.error = Error{"Also=" + std::string(word) + ": specifier not resolved"};
        return resolved;
    }
  }
  return resolved;
}

// Follows Also= from unit to unit, starting with `name` itself. On a specifier that cannot be
// resolved, it returns the error together with the names found so far, so callers must look at the
// error before using them.
MarkedNames namesDisableMarks(std::string_view name,
                              const std::function<InstallSection(std::string_view)>& sectionOf) {
  MarkedNames marked;
  marked.names.emplace_back(name);
  // The list doubles as the work queue: names appended below are visited in later rounds. Since a
  // name is added only once, units that name each other in Also= do not loop.
  for (std::size_t next = 0; next < marked.names.size(); ++next) {
    // A copy, because push_back below may move the vector's storage while the unit's name is still
    // in use.
    const std::string unit = marked.names[next];
    for (const std::string& word : sectionOf(unit).also) {
      ResolvedName also = resolveInstallName(word, unit);
      if (also.error) {
        marked.error = std::move(also.error);
        return marked;
      }
      if (std::find(marked.names.begin(), marked.names.end(), also.name) == marked.names.end()) {
        marked.names.push_back(std::move(also.name));
      }
    }
  }
  return marked;
}

std::vector<ConfigLink> configLinks(std::string_view directory) {
  std::vector<ConfigLink> links;
  // The folders below, to a bounded depth, as disable walks them.
  std::vector<std::pair<std::string, int>> pending = {{std::string(directory), 0}};
  while (!pending.empty()) {
    auto [folder, depth] = pending.back();
    pending.pop_back();
    for (const std::string& entry : folderEntries(folder)) {
      const std::string path = joined(folder, entry);
      struct stat info {};
      // lstat keeps a link to a folder a link, so the walk does not go through it and stays below
      // `directory`.
      if (lstat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        // The starting folder has depth 0, so folders down to depth 8 are read and deeper ones are
        // not.
        if (depth < 8) pending.emplace_back(path, depth + 1);
        continue;
      }
      if (!S_ISLNK(info.st_mode) || !isUnitName(entry)) continue;
      ConfigLink link{path, absoluteLinkTarget(path), {}};
      // Followed link by link, up to the file or the first path that is not there.
      std::string at = link.target;
      // The hop limit ends the walk on links that form a circle; the destination is then simply
      // the path reached at that point.
      for (int hops = 0; hops < 32 && isLink(at); ++hops) at = absoluteLinkTarget(at);
      link.destination = at;
      links.push_back(std::move(link));
    }
  }
  // Folders are taken from the back of the pending list, so links are gathered in no useful order;
  // sorting by path makes the result repeatable.
  std::sort(links.begin(), links.end(),
            [](const ConfigLink& a, const ConfigLink& b) { return a.path < b.path; });
  return links;
}

// Each removed link is recorded with the marked name it matched, which may differ from its own
// file name: an alias is listed under the unit it leads to, an instance matched by its template
// under the template. Results come in the order the matches are found.
std::vector<DisabledLink> linksDisableRemoves(const std::vector<std::string>& marked,
                                              const std::vector<ConfigLink>& links) {
  auto markedAs = [&marked](const std::string& name) -> std::optional<std::string> {
    // templateOf gives an empty string for a name that is no instance, and a destination can be
    // empty too; neither may match.
    if (name.empty()) return std::nullopt;
    if (std::find(marked.begin(), marked.end(), name) != marked.end()) return name;
    return std::nullopt;
  };
  std::vector<DisabledLink> removed;
  auto removedAs = [&removed](const std::string& path) -> std::optional<std::string> {
    for (const DisabledLink& link : removed) {
      if (link.path == path) return link.unit;
    }
    return std::nullopt;
  };
  std::vector<bool> taken(links.size(), false);
  // Repeats until a pass takes nothing, since one removal can bring in a link already passed. With
  // "web.service" marked, say "a.service" links to "web.service", itself a link to
  // "other.service". The first pass misses "a.service", whose destination is "other.service", but
  // takes "web.service" by name; the second takes "a.service" through its target. Each further
  // pass needs a newly taken link, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (taken[i]) continue;
      const ConfigLink& link = links[i];
      const std::string name = fileName(link.path);
      std::optional<std::string> unit = markedAs(name);
      if (!unit) unit = markedAs(templateOf(name));
      if (!unit) unit = markedAs(fileName(link.destination));
      // A link to a link removed before: once that one is gone, it leads to a marked path.
      if (!unit) unit = removedAs(link.target);
      if (!unit) continue;
      taken[i] = true;
      changed = true;
      removed.push_back({link.path, *unit});
    }
  }
  return removed;
}

// Compares the marked name stored with each link, not the link's file name, so an alias of `name`
// does not count as another unit's link.
std::vector<DisabledLink> linksOfOtherUnits(const std::vector<DisabledLink>& removed,
                                            std::string_view name) {
  std::vector<DisabledLink> others;
  for (const DisabledLink& link : removed) {
    if (link.unit != name) others.push_back(link);
  }
  return others;
}

DisableReach disableReach(std::string_view name, std::string_view directory,
                          const std::vector<std::string>& places) {
  const MarkedNames marked = namesDisableMarks(
      name, [&places](std::string_view unit) { return installSectionOf(unit, places); });
  // With an unresolved name the marked set is incomplete, so no links are returned beside the
  // error, not a partial list.
  if (marked.error) return {{}, marked.error};
  return {linksDisableRemoves(marked.names, configLinks(directory)), std::nullopt};
}

}  // namespace unit

#pragma once
// The settings a drop-in makes, read as systemd's unit-file parser reads them, and judged
// against a short list of settings that cannot change which program a service runs, with which
// arguments, as whom, where, or whether it counts as running. The drop-ins systemd applies to
// a new unit are open-ended (any of its hundreds of settings, in files of another
// administrator's or a package's): a creation accepts those it can vouch for and refuses the
// rest.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unit {

/// One line of a drop-in that sets a key, as systemd reads it: the section it stands in, the
/// key and the value without the blanks around them, and the number of the line it ends on.
struct DropInLine {
  std::string section;
  std::string key;
  std::string value;
  unsigned line = 0;
  bool operator==(const DropInLine&) const = default;
};

/// What reading a drop-in's text gave: its settings in order, or the line that systemd's
/// parser would reject (or that this reading does not imitate), which rejects the whole file.
struct DropInReading {
  std::vector<DropInLine> settings;
  /// The number of the line the file is rejected at; nothing when it was read to its end.
  std::optional<unsigned> badLine;
  bool operator==(const DropInReading&) const = default;
};

/// Reads `text`, a drop-in, as systemd's parser of unit files does: lines end at "\n"; a line
/// that begins (after blanks) with "#" or ";" is a comment, also between the lines of a
/// continuation; a line that ends in a backslash that no backslash escapes continues with the
/// next one, the backslash read as a blank; a byte-order mark opens the first line that has
/// one; blanks (space, tab) around a line, a key and a value do not count; "[NAME]" opens a
/// section; a setting before the first section is ignored, as systemd ignores it. Rejected: a
/// line that is not UTF-8, a section header without its "]" or with control characters,
/// quotes or backslashes in the name, a line of a section without "=" or without a key before
/// it; a carriage return or a NUL byte anywhere (systemd ends lines there too: this reading
/// does not follow it).
DropInReading readDropIn(std::string_view text);

/// Whether a drop-in may set `key` in `section` for a creation to go on: the limits and weights
/// of systemd.resource-control(5) that `systemctl set-property` writes into a [Service]
/// section (CPU, memory, tasks, block I/O, and their accounting switches), and
/// TimeoutStopFailureMode, which distributions set for every service (how a stop that took too
/// long ends: with SIGABRT, not SIGKILL). None of them changes what runs, with which arguments,
/// as whom or where, or whether the main process counts as running; a limit may make it fail,
/// which the creation's watch sees. Every other key, and every key of another section, is not.
bool isAllowedDropInSetting(std::string_view section, std::string_view key);

/// Why a drop-in stops a creation.
struct DropInRefusal {
  enum class Problem {
    /// The file cannot be read (or is larger than systemd reads).
    Unreadable,
    /// systemd's parser rejects it at `line`.
    Unparsable,
    /// It sets `key` in `section`, which isAllowedDropInSetting does not allow.
    NotAllowed,
  };
  /// The drop-in's path.
  std::string file;
  Problem problem = Problem::NotAllowed;
  std::string section{};
  std::string key{};
  unsigned line = 0;
  bool operator==(const DropInRefusal&) const = default;
};

/// The first setting of `text`, the drop-in at `file`, that isAllowedDropInSetting does not
/// allow, or the line that makes it unparsable; nothing when every setting is allowed.
std::optional<DropInRefusal> judgeDropInText(const std::string& file, std::string_view text);

/// Judges each of `dropIns` (DropInPaths, in systemd's order) with judgeDropInText: the first
/// refusal, nothing when every file is allowed. `readFile` gives a file's text, or nothing when
/// it cannot be read (which refuses).
std::optional<DropInRefusal> judgeDropIns(
    const std::vector<std::string>& dropIns,
    const std::function<std::optional<std::string>(const std::string&)>& readFile);

}  // namespace unit

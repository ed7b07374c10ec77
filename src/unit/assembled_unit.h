#pragma once
// What systemd made of a unit: its properties as `systemctl show` prints them, compared with
// what the tool's own file says. systemd assembles a unit from more than that file (drop-ins
// of the unit, of a prefix of its name, of every service), so the file alone does not say what
// runs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/systemctl.h"
#include "unit/unit_file.h"

namespace unit {

/// What systemd assembled of a unit once it loaded it, to compare with what its file says; and
/// the units it conflicts with.
inline constexpr std::string_view assembledProperties =
    "LoadState,DropInPaths,ExecStartEx,User,WorkingDirectory,Description,Type,Restart,Conflicts";

/// Whether `resolved`, a value as systemd shows it once it resolved the specifiers, can come
/// from `written`, the text of the unit file: "%%" stands for "%", any other "%" and letter or
/// digit for whatever text systemd put there; every other byte for itself.
bool matchesWithSpecifiers(std::string_view written, std::string_view resolved);

/// A setting of the tool's unit file that systemd assembled otherwise.
enum class AssembledSetting {
  /// systemd did not load the unit (LoadState is not "loaded": a drop-in made it unloadable).
  Loaded,
  /// ExecStart=: another program, other arguments, other prefixes, or more than one command.
  ExecStart,
  User,
  WorkingDirectory,
  Description,
  Type,
  Restart,
};

/// The key of the unit-file line that sets `setting` ("ExecStart", "User", ...); "" for Loaded.
std::string_view settingKey(AssembledSetting setting);

/// The first setting of `conf`'s unit file (in the order of AssembledSetting) that `shown`,
/// systemd's properties of the unit `conf.Name` after a reload (at least LoadState, ExecStartEx,
/// User, WorkingDirectory, Description, Type, Restart), does not hold as the file says it;
/// nothing when systemd runs what the file says.
std::optional<AssembledSetting> assembledDifference(const ServiceConfig& conf,
                                                    const Properties& shown);

/// Which of `dropIns` (DropInPaths, in systemd's order: a later one wins) sets `key`: the last
/// one holding a line "KEY=" (blanks allowed before the key and around "="); the last drop-in
/// when none does (or `key` is empty) or none can be read; "" for no drop-ins. `readFile` gives
/// a file's text, or nothing when it cannot be read.
std::string dropInSetting(
    const std::vector<std::string>& dropIns, std::string_view key,
    const std::function<std::optional<std::string>(const std::string&)>& readFile);

/// The text of the regular file at `path`; nothing when it cannot be read, is no regular file
/// (a FIFO would block), or holds more than 1 MiB.
std::optional<std::string> readSmallFile(const std::string& path);

}  // namespace unit

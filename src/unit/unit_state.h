#pragma once
// systemd's words for the state of a unit, as `systemctl show` prints them, read once into
// values: ActiveState, LoadState and UnitFileState.

#include <string_view>

#include "unit/systemctl.h"

namespace unit {

/// ActiveState: whether the unit runs, or is on its way up or down.
enum class ActiveState {
  Unknown,  ///< not printed, or a word this build does not know
  Active,
  Reloading,
  Inactive,
  Failed,
  Activating,
  Deactivating,
  Maintenance,
  Refreshing,
};

/// LoadState: whether and how systemd loaded the unit's definition.
enum class LoadState { Unknown, Stub, Loaded, NotFound, BadSetting, Error, Merged, Masked };

/// UnitFileState: how the unit's file is installed (enabled, a link, masked, ...).
enum class UnitFileState {
  Unknown,  ///< empty (a unit without a file), or a word this build does not know
  Enabled,
  EnabledRuntime,
  Linked,
  LinkedRuntime,
  Alias,
  Masked,
  MaskedRuntime,
  Static,
  Disabled,
  Indirect,
  Generated,
  Transient,
  Bad,
};

ActiveState parseActiveState(std::string_view word);
LoadState parseLoadState(std::string_view word);
UnitFileState parseUnitFileState(std::string_view word);

/// The states of `unit` as `systemctl show` printed them (Unknown for a property not printed).
ActiveState activeStateOf(const Properties& unit);
LoadState loadStateOf(const Properties& unit);
UnitFileState unitFileStateOf(const Properties& unit);

/// Whether a unit in `state` runs: it has processes, or a job that is starting, reloading or
/// stopping them (active, reloading, activating, deactivating, refreshing). The one meaning of
/// "running" for the creation and the deletion alike: a unit on its way down still has
/// processes that a restart must replace and a stop must end, and a conflicting unit on its way
/// down is still there when the new one starts.
bool isRunning(ActiveState state);

/// Whether a unit in `state` starts at the next boot by its own enablement: enabled, for good
/// or until the next boot.
bool isEnabled(UnitFileState state);

/// Whether systemd could not load a unit in `state` as it is on disk (bad-setting, error).
bool isUnloadable(LoadState state);

}  // namespace unit

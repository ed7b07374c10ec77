/*
 * Turns the state words systemd prints for a unit into enum values and answers simple yes-or-no
 * questions about them. Each enum has a constexpr table of words, and one template searches
 * whichever table it is given. The functions that take Properties fetch one property by its name
 * and hand the text to the matching parser. The predicates work on the enum values alone, so
 * callers parse first and ask afterwards.
 */
#include "unit/unit_state.h"

#include <array>
#include <string_view>
#include <utility>

namespace unit {
namespace {

// Compares whole words in table order, case included, so "Active" does not match "active".
// Anything without an entry, the empty word too, falls through to State::Unknown, which each enum
// used here must therefore define.
template <typename State, std::size_t N>
State parseWord(const std::array<std::pair<std::string_view, State>, N>& words,
                std::string_view word) {
  for (const auto& [name, state] : words) {
    if (name == word) return state;
  }
  return State::Unknown;
}

constexpr std::array<std::pair<std::string_view, ActiveState>, 8> activeWords{{
    {"active", ActiveState::Active},
    {"reloading", ActiveState::Reloading},
    {"inactive", ActiveState::Inactive},
    {"failed", ActiveState::Failed},
    {"activating", ActiveState::Activating},
    {"deactivating", ActiveState::Deactivating},
    {"maintenance", ActiveState::Maintenance},
    {"refreshing", ActiveState::Refreshing},
}};

constexpr std::array<std::pair<std::string_view, LoadState>, 7> loadWords{{
    {"stub", LoadState::Stub},
    {"loaded", LoadState::Loaded},
    {"not-found", LoadState::NotFound},
    {"bad-setting", LoadState::BadSetting},
    {"error", LoadState::Error},
    {"merged", LoadState::Merged},
    {"masked", LoadState::Masked},
}};

constexpr std::array<std::pair<std::string_view, UnitFileState>, 13> fileWords{{
    {"enabled", UnitFileState::Enabled},
    {"enabled-runtime", UnitFileState::EnabledRuntime},
    {"linked", UnitFileState::Linked},
    {"linked-runtime", UnitFileState::LinkedRuntime},
    {"alias", UnitFileState::Alias},
    {"masked", UnitFileState::Masked},
    {"masked-runtime", UnitFileState::MaskedRuntime},
    {"static", UnitFileState::Static},
    {"disabled", UnitFileState::Disabled},
    {"indirect", UnitFileState::Indirect},
    {"generated", UnitFileState::Generated},
    {"transient", UnitFileState::Transient},
    {"bad", UnitFileState::Bad},
}};

}  // namespace

ActiveState parseActiveState(std::string_view word) { return parseWord(activeWords, word); }
LoadState parseLoadState(std::string_view word) { return parseWord(loadWords, word); }
UnitFileState parseUnitFileState(std::string_view word) { return parseWord(fileWords, word); }

ActiveState activeStateOf(const Properties& unit) {
  return parseActiveState(property(unit, "ActiveState"));
}
LoadState loadStateOf(const Properties& unit) {
  return parseLoadState(property(unit, "LoadState"));
}
UnitFileState unitFileStateOf(const Properties& unit) {
  return parseUnitFileState(property(unit, "UnitFileState"));
}

// The switch names each enumerator and has no default, so a compiler that warns about unhandled
// enumerators points here when one is added. The return after it covers values outside the
// enumerators.
bool isRunning(ActiveState state) {
  switch (state) {
    case ActiveState::Active:
    case ActiveState::Reloading:
    case ActiveState::Activating:
    case ActiveState::Deactivating:
    case ActiveState::Refreshing:
      return true;
    case ActiveState::Unknown:
    case ActiveState::Inactive:
    case ActiveState::Failed:
    case ActiveState::Maintenance:
      return false;
  }
  return false;
}

// Other installed forms do not count: Linked, Alias, Static and Generated all give false.
bool isEnabled(UnitFileState state) {
  return state == UnitFileState::Enabled || state == UnitFileState::EnabledRuntime;
}

// NotFound and Masked give false, as does Unknown.
bool isUnloadable(LoadState state) {
  return state == LoadState::BadSetting || state == LoadState::Error;
}

}  // namespace unit

#pragma once

#include <optional>
#include <string>

#include "term/capabilities.h"

// The only place that talks to the terminfo library. Its header defines macros named after
// every capability (lines, columns, ...), so it is kept out of all other files. It also declares
// a global `struct screen`, which clashes with the screen vocabulary's namespace: this header
// and terminfo.cpp use none of it.

namespace term {

/// Loads the description of terminal type `name` for the terminal on `fd`. False when there is
/// none (or no terminfo database at all); the library prints nothing and never exits.
bool loadTerminfo(const std::string& name, int fd);

/// The facts of the description loaded last.
TerminfoFacts readTerminfo(const std::string& name);

/// The size the loaded description gives ("cols", "lines"), for when the terminal cannot say.
struct TerminfoSize {
  int columns = 0;
  int rows = 0;
};
std::optional<TerminfoSize> terminfoSize();

}  // namespace term

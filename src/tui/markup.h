#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/style.h"

namespace tui {

/// A run of visible text in one style.
struct StyledRun {
  std::string text;
  screen::Style style;
  bool operator==(const StyledRun&) const = default;
};

/// Reads colour markup: style tags "[fg:bg:attrs:url]" (fields optional, "-" resets a field
/// to `base`), region tags "[\"name\"]", the escape "[xxx[]" shown as "[xxx]", invalid tags
/// shown as text. The visible text comes back as runs; adjacent runs differ in style.
std::vector<StyledRun> parseMarkup(std::string_view text, const screen::Style& base);

/// The colour-name table: the 16 palette names, "grey", and the CSS names (except cyan and
/// magenta) as 24-bit colours. Nothing for a name not in the table.
std::optional<screen::Color> lookupColorName(std::string_view name);

/// `text` written so that the markup shows it exactly as it is: every "[" + text without
/// brackets + any "["s + "]", which could read as a tag or an escape, gets one more "[" before
/// its "]" (the escape form). For text from outside: command output, file names, errors.
std::string escapeMarkup(std::string_view text);

/// The visible text of markup, without styles.
std::string stripMarkup(std::string_view text);

}  // namespace tui

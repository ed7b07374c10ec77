#pragma once

#include <optional>
#include <string>

#include "term/environment.h"

namespace term {

/// A locale setting that does not select UTF-8.
struct NonUtf8Locale {
  std::string charset;   ///< the character set it selects, e.g. "ISO-8859-1"
  std::string variable;  ///< the variable that decided: LC_ALL, LC_CTYPE or LANG
  std::string value;     ///< its value
};

/// Checks that the locale selects UTF-8. The first non-empty one of LC_ALL, LC_CTYPE and
/// LANG decides; none at all counts as UTF-8. A value whose character set part (after ".")
/// names UTF-8 in any spelling ("UTF-8", "utf8") is UTF-8 whether or not that locale is
/// installed. "C" and "POSIX" are ASCII ("ANSI_X3.4-1968"). A value without a character set
/// part selects the installed locale's own, or ASCII when it is not installed (the C library
/// then falls back to "C").
std::optional<NonUtf8Locale> findNonUtf8Locale(const EnvLookup& env);

/// The one-line message for a locale that is not UTF-8.
std::string nonUtf8Message(const NonUtf8Locale& locale);

}  // namespace term

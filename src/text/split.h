#pragma once

#include <string_view>
#include <vector>

namespace text {

/// The lines of `text`, split at each line feed, without it: a last line without one counts, an
/// empty line after the last line feed does not ("a\n\nb\n" gives "a", "", "b").
std::vector<std::string_view> splitLines(std::string_view text);

/// The words of `text`, split at runs of ASCII white space (blank, tab, line feed, vertical tab,
/// form feed, carriage return), as a C++ stream reads words in the C locale.
std::vector<std::string_view> splitWords(std::string_view text);

}  // namespace text

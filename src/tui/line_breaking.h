#pragma once

#include <string_view>
#include <vector>

#include "screen/style.h"
#include "tui/markup.h"

namespace tui {

/// Breaks markup text into lines of at most `width` cells: at every line feed (and the other
/// mandatory breaks), else at the last Unicode line-break opportunity that fits, else hard at
/// the width. Chinese rules apply: curly quotes pair like brackets and symbols of ambiguous
/// width break like ideographs. Spaces at the end of a line are dropped and never count
/// against the width; control characters, which are never shown, are left out, and bytes that
/// are not UTF-8 become U+FFFD. A character wider than `width` gets a line of its own. Text that
/// ends with a line feed ends with an empty line; an empty text is one empty line. Width 0
/// breaks like width 1.
std::vector<std::vector<StyledRun>> breakLines(std::string_view markup, const screen::Style& base,
                                               int width);

}  // namespace tui

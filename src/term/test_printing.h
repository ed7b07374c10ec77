#pragma once

// Readable forms of events and byte strings for the failure messages of term_tests.

#include <string>
#include <string_view>
#include <vector>

#include "tui/event.h"

namespace term::testing {

/// Bytes with control characters and bytes above ASCII shown as \xNN.
std::string escapeBytes(std::string_view bytes);

/// One event, e.g. "Key(Up ctrl)", "Key('a' alt)", "Mouse(Press Left 3,4)", "Paste("a\x0ab")".
std::string describe(const tui::Event& event);
std::string describe(const std::vector<tui::Event>& events);

}  // namespace term::testing

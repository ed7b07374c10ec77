#pragma once

// Readable forms of events and byte strings for the failure messages of the toolkit's and the
// backend's tests. The PrintTo overloads make GoogleTest print events this way too.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "screen/event.h"

namespace testing_support {

/// Bytes with control characters and bytes above ASCII shown as \xNN.
std::string escapeBytes(std::string_view bytes);

/// One event, e.g. "Key(Up ctrl)", "Key(U+0061 alt)", "Mouse(Press Left 3,4)", "Paste("a\x0ab")".
std::string describe(const screen::Event& event);
std::string describe(const std::vector<screen::Event>& events);

}  // namespace testing_support

namespace screen {
void PrintTo(const Event& event, std::ostream* os);
void PrintTo(const Key& key, std::ostream* os);
void PrintTo(const Mouse& mouse, std::ostream* os);
}  // namespace screen

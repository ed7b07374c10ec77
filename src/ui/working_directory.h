#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

/// The directory a new service starts in, taken from its command line: everything up to the
/// last "/" of the whole text (arguments included), cleaned as a path, or "." when there is no
/// "/". A relative result is joined to `currentDirectory`; when that is unknown (the working
/// directory was removed) the relative part is returned as it is.
std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory);

}  // namespace ui

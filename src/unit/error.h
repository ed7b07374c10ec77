#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/error.h"
#include "text/errno_text.h"

namespace unit {

/// The errors of the programs it runs are unit management's too: one value for every failure.
using process::Error;
using process::interruptedError;
using process::MaybeError;

// The texts of errno values are the floor's, for every layer.
using text::errnoText;
using text::lowerFirstLetter;

/// "OP PATH: reason", e.g. fileError("remove", "/etc/systemd/system/a.service", ENOENT); the
/// path as shownName writes it.
Error fileError(std::string_view op, std::string_view path, int err);

}  // namespace unit

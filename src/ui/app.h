#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tui/application.h"
#include "unit/systemd.h"

namespace ui {
/// (filled in by the interface's implementation)
}  // namespace ui

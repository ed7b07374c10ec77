#pragma once

#include <cstdint>

#include "term/capabilities.h"
#include "screen/style.h"

namespace term {

/// The RGB value (0xRRGGBB) of palette entry `index` as xterm shows it by default: the 16
/// named colours, the 6x6x6 cube (16-231) and the 24 greys (232-255).
uint32_t paletteRgb(uint8_t index);

/// The colour to send for `color` on a terminal with `caps`: unchanged when the terminal has
/// it, else the nearest entry of its palette (by distance in RGB). On a 256-colour terminal an
/// RGB colour is matched against entries 16-255 only: those have fixed values, while users and
/// themes often redefine the first 16. Without colours, every colour becomes the default.
tui::Color terminalColor(tui::Color color, const Capabilities& caps);

}  // namespace term

#pragma once

#include <cstdint>

#include "screen/style.h"
#include "term/capabilities.h"

namespace term {

/// The RGB value (0xRRGGBB) of palette entry `index` as xterm shows it by default: the 16
/// named colours, the 6x6x6 cube (16-231) and the 24 greys (232-255).
uint32_t paletteRgb(uint8_t index);

/// The colour to send for `color` on a terminal with `caps`: unchanged when the terminal has
/// it, else the nearest entry of its palette (by distance in RGB). On a 256-colour terminal an
/// RGB colour is matched against entries 16-255 only: those have fixed values, while users and
/// themes often redefine the first 16. Without colours, every colour becomes the default.
screen::Color terminalColor(screen::Color color, const Capabilities& caps);

/// What to send for a cell drawn in `fg` on `bg`.
struct CellColors {
  screen::Color fg, bg;
  /// Reverse video toggled: set, the cell's reverse attribute is to be flipped.
  bool reverse = false;
  bool operator==(const CellColors&) const = default;
};

/// The colours to send for text in `fg` on `bg` on a terminal with `caps`:
/// - With colours, each is mapped by terminalColor; on a terminal whose bright backgrounds show
///   as the dark eight (Capabilities::brightBackgrounds) a background is taken from those.
///   When that approximation leaves text in a known colour with less contrast than asked for,
///   and little (the quit button's white on dark grey becomes white on silver), the text
///   becomes black or white, whichever stands out more; so it does when it came out in the
///   colour of its background. No text vanishes into its background.
/// - Without colours, the pair is told apart by brightness alone: dark text on a lighter
///   background (the current list entry, a focused button or field) is drawn in reverse video,
///   light text on a darker one (the screen, a pane or a dialog in colour) plainly. The
///   default foreground counts as light, the default background as black.
CellColors terminalColors(screen::Color fg, screen::Color bg, const Capabilities& caps);

}  // namespace term

#pragma once

#include <string>

#include "screen/cell_grid.h"
#include "term/capabilities.h"

namespace term {

/// The bytes that turn the screen showing `previous` into `next`: only the cells that differ
/// are sent, each run of them after one cursor move. Without a previous frame, or when its
/// size differs (the terminal was resized), the screen is cleared and every cell sent.
///
/// Colours are mapped to what the terminal has (terminalColors; without colours, dark text
/// on a lighter background is sent in reverse video). Every frame ends with the
/// attributes reset and no hyperlink open, so the next one starts from a known state. The
/// cursor is hidden while cells are written and shown at next.cursor() when the frame sets
/// one inside the grid. Automatic margins are expected to be off (Capabilities::wrapOff).
std::string renderDiff(const screen::CellGrid* previous, const screen::CellGrid& next,
                       const Capabilities& caps);

}  // namespace term

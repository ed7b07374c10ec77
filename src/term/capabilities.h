#pragma once

#include <string>

#include "term/environment.h"

namespace term {

/// What the writer may send to the terminal, and the sequences that switch its modes.
/// Defaults suit an xterm-like terminal with 256 colours; tests build their own.
struct Capabilities {
  /// 24-bit colours are sent as they are (SGR 38;2 / 48;2).
  bool trueColor = false;
  /// Palette size: 8, 16 or 256. Colours beyond it are mapped to the nearest it has; below 8
  /// no colour is sent at all, and reverse video marks what colours marked (terminalColors).
  int colors = 256;
  /// Backgrounds 8-15 (SGR 100-107) show bright. The Linux console shows them as the dark
  /// eight, so there backgrounds are taken from those.
  bool brightBackgrounds = true;
  /// Style::link becomes an OSC 8 hyperlink.
  bool hyperlinks = false;

  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  std::string enterAltScreen = "\x1b[?1049h";
  std::string leaveAltScreen = "\x1b[?1049l";
  /// Automatic margins off while we draw, so that the last column never wraps or scrolls.
  std::string wrapOff = "\x1b[?7l";
  std::string wrapOn = "\x1b[?7h";
};

/// What a terminal description says, read from terminfo (or written by hand in tests).
struct TerminfoFacts {
  std::string name;  ///< the TERM value
  int colors = -1;   ///< "colors", -1 when absent
  bool rgb = false;  ///< the extended capability "RGB" (flag, number or string) or "Tc"
  bool cursorAddressing = false;  ///< "cup": without it a full screen cannot be drawn
  std::string smcup, rmcup, civis, cnorm, smam, rmam;  ///< empty when absent
};

/// Capabilities from a terminal description and the environment (COLORTERM for 24-bit colour;
/// TERM_PROGRAM, VTE_VERSION and the terminal's name for hyperlinks).
///
/// Hyperlinks are sent only to terminals known to show them and known not to print the
/// sequence instead: VTE 0.50 or later (VTE_VERSION >= 5000), iTerm2 and WezTerm
/// (TERM_PROGRAM), kitty (TERM xterm-kitty) and foot (TERM foot...). Never under screen or
/// tmux, which may not pass them on. Terminal descriptions carry no capability for them.
Capabilities decideCapabilities(const TerminfoFacts& facts, const EnvLookup& env);

}  // namespace term

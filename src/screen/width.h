#pragma once

#include <cstddef>
#include <string_view>

#include "text/utf8.h"

namespace screen {

/// Cells a character takes on the screen: 2 for East Asian wide and fullwidth characters,
/// 0 for combining marks, zero-width and control characters, 1 for everything else
/// (ambiguous-width characters included). The one width rule of every widget and the backend.
int charWidth(char32_t cp);

/// C0 and C1 control characters and DEL: never shown, never stored in a cell.
constexpr bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

/// Characters after which a line always ends: line feed, vertical tab, form feed, carriage
/// return, next line, and the line and paragraph separators. Whoever breaks lines treats CR LF
/// as one break (the line feed after a carriage return ends no further line).
constexpr bool isMandatoryBreak(char32_t cp) {
  return cp == U'\n' || cp == U'\v' || cp == U'\f' || cp == U'\r' || cp == 0x85 || cp == 0x2028 ||
         cp == 0x2029;
}

/// Sum of charWidth over the UTF-8 text.
int textWidth(std::string_view utf8);

}  // namespace screen

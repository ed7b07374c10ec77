#pragma once

namespace text {

/// Whether `c` is an ASCII letter or digit, whatever the locale.
constexpr bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace text

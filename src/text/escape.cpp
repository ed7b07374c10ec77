#include "text/escape.h"

#include "text/utf8.h"

namespace text {
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t decodeCEscape(std::string_view text, std::string& out) {
  auto hexDigits = [&](std::size_t from, std::size_t count) -> long {
    if (text.size() < from + count) return -1;
    long value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      const int digit = hexDigitValue(text[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  // \s is systemd's own: a blank.
  constexpr std::string_view simpleEscapes = "abfnrtv\\\"'s";
  constexpr std::string_view simpleValues = "\a\b\f\n\r\t\v\\\"' ";
  if (const std::size_t at = simpleEscapes.find(text[0]); at != std::string_view::npos) {
    out.push_back(simpleValues[at]);
    return 1;
  }
  switch (text[0]) {
    case 'x': {
      const long value = hexDigits(1, 2);
      if (value <= 0) return 0;
      out.push_back(static_cast<char>(value));  // a byte, not a character
      return 3;
    }
    case 'u':
    case 'U': {
      const std::size_t count = text[0] == 'u' ? 4 : 8;
      const long value = hexDigits(1, count);
      if (value <= 0) return 0;
      const auto c = static_cast<char32_t>(value);
      // systemd refuses code points that are no characters only after \U; after \u it writes
      // them out all the same, which is then refused as not UTF-8.
      if (text[0] == 'U' && (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF) ||
                             (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)) {
        return 0;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
        // Encoded as the three bytes a surrogate would take: not UTF-8.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        appendUtf8(out, c);
      }
      return count + 1;
    }
    default:
      break;
  }
  if (text[0] >= '0' && text[0] <= '7') {
    if (text.size() < 3) return 0;
    int value = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (text[i] < '0' || text[i] > '7') return 0;
      value = value * 8 + (text[i] - '0');
    }
    if (value == 0 || value > 255) return 0;
    out.push_back(static_cast<char>(value));
    return 3;
  }
  return 0;
}

}  // namespace text

#include "screen/width.h"

#include <algorithm>
#include <string>

#include "screen/width_tables.h"

namespace screen {
namespace {

bool inRanges(const width_tables::CodeRange* ranges, std::size_t count, char32_t cp) {
  const width_tables::CodeRange* end = ranges + count;
  // The first range whose last code point is not below cp.
  const auto* it = std::lower_bound(
      ranges, end, cp, [](const width_tables::CodeRange& r, char32_t c) { return r.last < c; });
  return it != end && it->first <= cp;
}

}  // namespace

int charWidth(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 1;  // the common case needs no search
  if (cp > 0x10FFFF) return 1;
  if (inRanges(width_tables::zeroWidth, width_tables::zeroWidthCount, cp)) return 0;
  if (inRanges(width_tables::doubleWidth, width_tables::doubleWidthCount, cp)) return 2;
  return 1;
}

int textWidth(std::string_view utf8) {
  int width = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    Utf8Char c = decodeUtf8(utf8, pos);
    width += charWidth(c.cp);
    pos += c.length;
  }
  return width;
}

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  constexpr Utf8Char invalid{0xFFFD, 1};
  if (pos >= text.size()) return {0, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  int length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    minimum = 0x10000;
  } else {
    return invalid;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF
  }
  if (pos + length > text.size()) return invalid;
  for (int i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return invalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
  return {cp, length};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace screen

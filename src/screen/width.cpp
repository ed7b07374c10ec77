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
    text::Utf8Char c = text::decodeUtf8(utf8, pos);
    width += charWidth(c.cp);
    pos += c.length;
  }
  return width;
}

}  // namespace screen

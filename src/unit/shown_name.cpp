#include "unit/shown_name.h"

#include <cstddef>
#include <cstdint>

#include "text/escape.h"
#include "text/utf8.h"

namespace unit {
namespace {

/// Characters a terminal draws as nothing: they would make two different names look alike.
bool isInvisible(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
         c == 0x17B5 || c == 0x180E || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

/// The length of the valid UTF-8 sequence at `at` and its code point, or 0 when the bytes there
/// are not one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut).
std::size_t decode(std::string_view text, std::size_t at, char32_t& out) {
  const text::Utf8Char c = text::decodeUtf8(text, at);
  // Only an invalid sequence decodes to one byte above ASCII.
  if (c.length == 1 && static_cast<unsigned char>(text[at]) >= 0x80) return 0;
  out = c.cp;
  return static_cast<std::size_t>(c.length);
}

/// Whether the backslash at `at` begins what reads as an escape of a byte that is escaped: a
/// "\xNN" whose byte is not a printable ASCII character other than the backslash. Such a
/// backslash is escaped itself; every other one (systemd's own "\x2d" in a unit name, say) is
/// shown as it is, as it cannot be mistaken for an escape.
bool readsAsEscape(std::string_view name, std::size_t at) {
  if (at + 3 >= name.size() || name[at + 1] != 'x') return false;
  const int high = text::hexDigitValue(name[at + 2]);
  const int low = text::hexDigitValue(name[at + 3]);
  if (high < 0 || low < 0) return false;
  const int value = high * 16 + low;
  return value < 0x20 || value >= 0x7F || value == '\\';
}

void appendEscaped(std::string& out, std::string_view bytes) {
  constexpr char hex[] = "0123456789abcdef";
  for (char b : bytes) {
    const auto v = static_cast<std::uint8_t>(b);
    out += "\\x";
    out += hex[v >> 4];
    out += hex[v & 0x0F];
  }
}

}  // namespace

std::string shownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = 0;
    const std::size_t length = decode(name, at, c);
    if (length == 0) {
      appendEscaped(out, name.substr(at, 1));
      ++at;
      continue;
    }
    const std::string_view bytes = name.substr(at, length);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control || isInvisible(c) || (c == U'\\' && readsAsEscape(name, at))) {
      appendEscaped(out, bytes);
    } else {
      out += bytes;
    }
    at += length;
  }
  return out;
}

}  // namespace unit

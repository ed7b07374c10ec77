/*
 * Converts between UTF-8 bytes and code points and checks whole strings. The lead byte gives the
 * sequence length, decodeUtf8 uses it to gather and check the remaining bytes, and isValidUtf8
 * walks a string by repeated decoding.
 */
#include "text/utf8.h"

namespace text {

int utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  constexpr Utf8Char invalid{0xFFFD, 1};
  // Length 0 is returned only here, so a caller's loop must stop at the end of the text itself.
  if (pos >= text.size()) return {0, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  const int length = utf8SequenceLength(lead);
  if (length == 1) return {lead, 1};
  if (length == 0) return invalid;
  constexpr char32_t leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // For E4 B8 AD the lead leaves 4, then each byte adds six bits: 0x138, then 0x4E2D.
  char32_t cp = lead & leadBits[length];
  if (pos + length > text.size()) return invalid;
  for (int i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    // Only the lead is consumed, so an ASCII byte that cuts a sequence short is still decoded
    // next.
    if ((b & 0xC0) != 0x80) return invalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 AF gives 0x2F, below 0x800.
  if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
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

bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8(text, pos);
    // Only an invalid sequence decodes to one byte above ASCII.
    if (c.length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
    // The mask drops the plane and the lowest bit, so U+1FFFF matches as U+FFFE does.
    if ((c.cp >= 0xFDD0 && c.cp <= 0xFDEF) || (c.cp & 0xFFFE) == 0xFFFE) return false;
    pos += static_cast<std::size_t>(c.length);
  }
  return true;
}

}  // namespace text

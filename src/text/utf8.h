#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// One decoded UTF-8 character: its code point and its length in bytes. Invalid or truncated
/// sequences decode as U+FFFD with length 1, so that decoding always makes progress.
struct Utf8Char {
  char32_t cp = 0;
  int length = 0;
};
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

/// Length of the UTF-8 sequence a lead byte starts, or 0 for a byte that cannot start one
/// (a continuation byte, an overlong lead C0 or C1, or one beyond U+10FFFF).
int utf8SequenceLength(unsigned char lead);

/// Appends the UTF-8 encoding of cp to out (U+FFFD for a surrogate or beyond U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

/// Whether `text` is UTF-8 as systemd counts it: no overlong forms, no surrogates, nothing
/// above U+10FFFF, and no non-characters (U+FDD0 to U+FDEF, and the last two code points of
/// every plane).
bool isValidUtf8(std::string_view text);

}  // namespace text

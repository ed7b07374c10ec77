/*
 * Tests the UTF-8 functions from three sides: decoding single sequences, encoding code points and
 * decoding them back, and validating whole strings. Each test keeps its own table or list of
 * inputs.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

struct DecodeCase {
  std::string bytes;
  char32_t cp;
  int length;
};

TEST(Utf8, DecodesEachLengthAndRefusesWhatIsNotUtf8) {
  // A real U+FFFD has length 3 and a refused sequence length 1, so the length tells them apart. In
  // the last row the literal is split because "\xE4a" would be read as one longer hex escape.
  const DecodeCase cases[] = {
      {.bytes = "a", .cp = U'a', .length = 1},
      {.bytes = "\xC3\xA9", .cp = 0xE9, .length = 2},
      {.bytes = "\xE4\xB8\xAD", .cp = 0x4E2D, .length = 3},
      {.bytes = "\xF0\x9F\x98\x80", .cp = 0x1F600, .length = 4},
      {.bytes = "\xEF\xBF\xBD", .cp = 0xFFFD, .length = 3},
      // Invalid: one byte at a time, as U+FFFD.
      {.bytes = "\x80", .cp = 0xFFFD, .length = 1},
      {.bytes = "\xC0\xAF", .cp = 0xFFFD, .length = 1},          // overlong lead
      {.bytes = "\xE0\x80\xAF", .cp = 0xFFFD, .length = 1},      // overlong
      {.bytes = "\xED\xA0\x80", .cp = 0xFFFD, .length = 1},      // surrogate
      {.bytes = "\xF4\x90\x80\x80", .cp = 0xFFFD, .length = 1},  // beyond U+10FFFF
      {.bytes = "\xF5\x80\x80\x80", .cp = 0xFFFD, .length = 1},
      {.bytes = "\xE4\xB8", .cp = 0xFFFD, .length = 1},  // truncated
      {.bytes = "\xE4"
                "a",
       .cp = 0xFFFD,
       .length = 1},
  };
  for (const DecodeCase& c : cases) {
    // Names the bytes in the failure message of either check below.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Char decoded = decodeUtf8(c.bytes, 0);
    EXPECT_EQ(decoded.cp, c.cp);
    EXPECT_EQ(decoded.length, c.length);
  }
  // A position at the end yields length 0, unlike a NUL byte, which has length 1.
  EXPECT_EQ(decodeUtf8("a", 1).length, 0);
}

TEST(Utf8, EncodingDecodesBackForEveryLength) {
  // The values sit on both sides of each change in length: 0x7F takes one byte and 0x80 two.
  // U+FFFF encodes and decodes too, although isValidUtf8 refuses it as a non-character.
  for (const char32_t cp :
       {U'\0', U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
        char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out;
    appendUtf8(out, cp);
    const Utf8Char back = decodeUtf8(out, 0);
    EXPECT_EQ(back.cp, cp);
    EXPECT_EQ(static_cast<std::size_t>(back.length), out.size());
    EXPECT_EQ(utf8SequenceLength(static_cast<unsigned char>(out[0])), back.length);
  }
  std::string out;
  appendUtf8(out, 0xD800);
  appendUtf8(out, 0x110000);
  // The surrogate and the value past the last code point each become the three bytes of U+FFFD.
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct ValidCase {
  std::string bytes;
  bool valid;
};

TEST(Utf8, ValidAsSystemdCountsIt) {
  // The replacement character itself is valid text; only bytes that fail to decode and
  // non-characters are refused.
  const ValidCase cases[] = {
      {.bytes = "", .valid = true},
      {.bytes = "plain /usr/bin", .valid = true},
      {.bytes = "中文 \xF0\x9F\x98\x80", .valid = true},
      {.bytes = "\xEF\xBF\xBD", .valid = true},
      {.bytes = "\xEF\xB7\x90", .valid = false},      // U+FDD0, a non-character
      {.bytes = "\xEF\xBF\xBE", .valid = false},      // U+FFFE
      {.bytes = "\xF4\x8F\xBF\xBF", .valid = false},  // U+10FFFF
      {.bytes = "a\x80", .valid = false},
      {.bytes = "\xC1\xBF", .valid = false},
      {.bytes = "\xED\xBF\xBF", .valid = false},
      {.bytes = "\xE4\xB8", .valid = false},
  };
  for (const ValidCase& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace text

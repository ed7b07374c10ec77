/*
 * Pins down the rules that screen layout rests on: how many cells a code point takes, which ones
 * end a line, and how UTF-8 is decoded and encoded. Most tests walk a table or list of inputs with
 * non-fatal expectations, so one run reports every wrong entry, labelled with its code point or
 * bytes. The decoder cases matter to the width ones, since textWidth decodes its input and adds up
 * charWidth.
 */
#include "screen/width.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace screen {
namespace {

// Pads to at least four digits, so 7 gives "U+0007" and 0x1F600 gives "U+1F600". Even a full
// 32-bit value needs only 11 bytes with the terminator.
std::string hex(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

TEST(CharWidth, FollowsEastAsianWidthAndZeroWidthClasses) {
  struct Case {
    char32_t cp;
    int width;
  };
  // Several rows sit on either side of a class boundary, such as 0x115F (2) and 0x1160 (0). 0x302A
  // and 0x3099 depend on charWidth searching the zero-width table before the double-width one.
  // 0x110000 is past the last code point and gets 1 without a search.
  const Case cases[] = {
      {U'a', 1},    {U' ', 1},     {U'~', 1},     {0x00, 0},
      {0x07, 0},    {0x09, 0},     {0x0A, 0},                    // C0 controls
      {0x1B, 0},    {0x7F, 0},     {0x85, 0},     {0x9F, 0},     // DEL and C1 controls
      {0xA0, 1},    {0xAD, 1},                                   // NBSP, soft hyphen
      {0x00E9, 1},  {0x00B1, 1},   {0x03B1, 1},                  // ambiguous ones stay 1
      {0x2500, 1},  {0x2550, 1},   {0x2026, 1},                  // box drawing, ellipsis
      {0x0301, 0},  {0x0483, 0},   {0x20DD, 0},                  // Mn, Me
      {0x200B, 0},  {0x200D, 0},   {0x200F, 0},                  // ZWSP, ZWJ, RLM
      {0x2060, 0},  {0xFEFF, 0},   {0x2028, 0},   {0x2029, 0},   // joiner, BOM, separators
      {0x0600, 1},  {0x0605, 1},   {0x06DD, 1},   {0x070F, 1},   // prepended concatenation
      {0x0890, 1},  {0x08E2, 1},   {0x110BD, 1},  {0x110CD, 1},  // marks: a sign of their own
      {0x061C, 0},  {0x0606, 1},                                 // ALM (Cf), a cube root
      {0x1100, 2},  {0x115F, 2},   {0x1160, 0},   {0xD7B0, 0},
      {0xD7FB, 0},  {0x11FF, 0},                                 // Hangul jamo
      {0xAC00, 2},  {0xD7A3, 2},                                 // Hangul syllables
      {0x4E2D, 2},  {0x6587, 2},   {0x3000, 2},   {0x3001, 2},   // CJK, ideographic space
      {0x3099, 0},  {0x302A, 0},                                 // marks inside wide blocks
      {0xFF01, 2},  {0xFF61, 1},                                 // fullwidth / halfwidth
      {0x1F600, 2}, {0x1F1E6, 1},                                // emoji, regional indicator
      {0x3400, 2},  {0x9FFF, 2},   {0x2FFFD, 2},  {0x3FFFD, 2},  // default-wide blocks
      {0xE000, 1},  {0x10FFFF, 1}, {0x110000, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(charWidth(c.cp), c.width) << hex(c.cp);
}

TEST(IsMandatoryBreak, LineEndsButNotTabsOrOtherControls) {
  for (char32_t cp :
       {U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0x2028}, char32_t{0x2029}}) {
    EXPECT_TRUE(isMandatoryBreak(cp)) << hex(cp);
  }
  // 0x1C and 0x1E show that being a control character is not enough to end a line.
  for (char32_t cp :
       {U'\t', U' ', U'a', char32_t{0x00}, char32_t{0x1B}, char32_t{0x1C}, char32_t{0x1E},
        char32_t{0x7F}, char32_t{0xA0}, char32_t{0x200B}, char32_t{0x3000}}) {
    EXPECT_FALSE(isMandatoryBreak(cp)) << hex(cp);
  }
}

TEST(TextWidth, SumsTheCharacters) {
  EXPECT_EQ(textWidth(""), 0);
  EXPECT_EQ(textWidth("abc"), 3);
  // Four single spaces, two parentheses... no: three spaces and two parentheses take 5 cells, the
  // eight ideographs 16.
  EXPECT_EQ(textWidth(" 服务列表 (点击选择) "), 21);
  EXPECT_EQ(textWidth("e\xCC\x81"), 1);  // e + combining acute
  // Tab and line feed add 0: textWidth expands no tab stops.
  EXPECT_EQ(textWidth("a\tb\n"), 2);
}

TEST(DecodeUtf8, DecodesValidSequencesAndReplacesInvalidOnesByteByByte) {
  struct Case {
    std::string text;
    char32_t cp;
    int length;
  };
  // Invalid input has length 1 whatever follows, so a loop that advances by length moves on and
  // loses no valid byte: after "\xC3(" the parenthesis is decoded next.
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE4\xB8\xAD", 0x4E2D, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80", 0xFFFD, 1},              // lone continuation byte
      {"\xC3", 0xFFFD, 1},              // truncated
      {"\xE4\xB8", 0xFFFD, 1},          // truncated
      {"\xC0\xAF", 0xFFFD, 1},          // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1},      // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xFF", 0xFFFD, 1},
      {"\xC3(", 0xFFFD, 1},  // continuation missing
  };
  for (const Case& c : cases) {
    const text::Utf8Char got = text::decodeUtf8(c.text, 0);
    EXPECT_EQ(got.cp, c.cp) << testing::PrintToString(c.text);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.text);
  }
}

TEST(AppendUtf8, RoundTripsThroughDecode) {
  // The values straddle the points where the encoding grows by a byte: 0x7F/0x80, 0x7FF/0x800 and
  // 0xFFFF/0x10000. A genuine U+FFFD has length 3, which tells it from a decoding error.
  for (char32_t cp : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    text::appendUtf8(s, cp);
    const text::Utf8Char got = text::decodeUtf8(s, 0);
    EXPECT_EQ(got.cp, cp) << hex(cp);
    EXPECT_EQ(got.length, static_cast<int>(s.size())) << hex(cp);
  }
  std::string bad;
  // A surrogate has no UTF-8 form, so U+FFFD is appended and the value cannot round-trip.
  text::appendUtf8(bad, 0xD800);
  EXPECT_EQ(bad, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace screen

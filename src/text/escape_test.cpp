/*
 * Runs decodeCEscape over a table of escapes, checking both the count it returns and the bytes it
 * appends.
 */
#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

struct EscapeCase {
  std::string after;  // what follows the backslash
  std::string decoded;
  // Counts the letter and its digits but not the backslash: "x41" takes 3.
  std::size_t taken;
};

TEST(CEscape, DecodesSystemdsEscapesAndLeavesOthers) {
  // The refused rows include a missing digit (x4), an octal value over one byte (400 is 256) and a
  // non-character after \U.
  const EscapeCase cases[] = {
      {.after = "n", .decoded = "\n", .taken = 1},
      {.after = "s rest", .decoded = " ", .taken = 1},
      {.after = "\\", .decoded = "\\", .taken = 1},
      {.after = "x41", .decoded = "A", .taken = 3},
      {.after = "xff", .decoded = "\xff", .taken = 3},  // a byte, not a character
      {.after = "u4e2d", .decoded = "中", .taken = 5},
      {.after = "U0001F600", .decoded = "\xF0\x9F\x98\x80", .taken = 9},
      {.after = "101", .decoded = "A", .taken = 3},
      {.after = "ud800", .decoded = "\xED\xA0\x80", .taken = 5},  // written out, not UTF-8
      // Not escapes: nothing decoded.
      {.after = "x00", .decoded = "", .taken = 0},
      {.after = "000", .decoded = "", .taken = 0},
      {.after = "x4", .decoded = "", .taken = 0},
      {.after = "UFFFFFFFF", .decoded = "", .taken = 0},
      {.after = "U0000FDD0", .decoded = "", .taken = 0},
      {.after = "q", .decoded = "", .taken = 0},
      {.after = "400", .decoded = "", .taken = 0},
  };
  for (const EscapeCase& c : cases) {
    // Fresh for each row because the decoder appends; for a refused escape it must stay empty.
    std::string out;
    EXPECT_EQ(decodeCEscape(c.after, out), c.taken) << "\\" << c.after;
    EXPECT_EQ(out, c.decoded) << "\\" << c.after;
  }
}

}  // namespace
}  // namespace text

/*
 * Checks isAsciiAlnum against a table holding both ends of each of its three ranges and characters
 * that must fall outside them.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Ascii, LettersAndDigitsOnlyWhateverTheLocale) {
  struct Case {
    char c;
    bool alnum;
  };
  const Case cases[] = {
      {.c = 'a', .alnum = true},  {.c = 'z', .alnum = true},     {.c = 'A', .alnum = true},
      {.c = 'Z', .alnum = true},  {.c = '0', .alnum = true},     {.c = '9', .alnum = true},
      {.c = '%', .alnum = false}, {.c = '_', .alnum = false},    {.c = ' ', .alnum = false},
      {.c = '@', .alnum = false}, {.c = '\xe9', .alnum = false}, {.c = '\0', .alnum = false},
  };
  // The cast prints the character's number, so a failure on '\0' or '\xe9' stays readable.
  for (const Case& c : cases) EXPECT_EQ(isAsciiAlnum(c.c), c.alnum) << "char " << int(c.c);
}

}  // namespace
}  // namespace text

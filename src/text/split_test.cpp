/*
 * Tables of inputs and expected pieces pin down how splitLines and splitWords cut a text. Lines
 * may come out empty, words may not. Every failure message quotes the input, since one loop runs
 * all the rows of a table.
 */
#include "text/split.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace text {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Split, LinesAtLineFeeds) {
  struct Case {
    std::string_view text;
    Pieces lines;
  };
  // A line feed ends a line rather than parting two, so "\n" gives one empty line and "" gives
  // none.
  const Case cases[] = {
      {.text = "", .lines = {}},
      {.text = "a", .lines = {"a"}},
      {.text = "a\n", .lines = {"a"}},
      {.text = "a\n\nb\n", .lines = {"a", "", "b"}},
      {.text = "\n", .lines = {""}},
      {.text = "Id=a.service\nActiveState=active", .lines = {"Id=a.service", "ActiveState=active"}},
      {.text = "a\r\nb", .lines = {"a\r", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << "text \"" << c.text << "\"";
}

TEST(Split, WordsAtRunsOfWhiteSpace) {
  struct Case {
    std::string_view text;
    Pieces words;
  };
  // The literals with \xa0 are broken in two because a hex escape would take the following b as
  // another digit.
  const Case cases[] = {
      {.text = "", .words = {}},
      {.text = " \t\n", .words = {}},
      {.text = "a.path b.socket", .words = {"a.path", "b.socket"}},
      {.text = "  a \t\v\f\r b\n", .words = {"a", "b"}},
      {.text = "● web@a.service loaded failed",
       .words = {"●", "web@a.service", "loaded", "failed"}},
      {.text = "a\xc2\xa0"
               "b",
       .words = {"a\xc2\xa0"
                 "b"}},  // a no-break space is no ASCII blank
  };
  for (const Case& c : cases) EXPECT_EQ(splitWords(c.text), c.words) << "text \"" << c.text << "\"";
}

}  // namespace
}  // namespace text

#include "unit/shown_name.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace unit {
namespace {

TEST(ShownName, BytesThatDoNotShowAsThemselvesAreEscapedAsSystemdWritesThem) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {.name = "nginx.service", .shown = "nginx.service"},
      {.name = "网站-8080.service", .shown = "网站-8080.service"},
      {.name = "[red]a@x_y:z.service", .shown = "[red]a@x_y:z.service"},
      // Two names that would otherwise both look like "aX.service".
      {.name = "a\nX.service", .shown = "a\\x0aX.service"},
      {.name = "aX.service", .shown = "aX.service"},
      {.name = std::string("a\0b", 3), .shown = "a\\x00b"},
      {.name = "\t\r\x1b[31m\x7f", .shown = "\\x09\\x0d\\x1b[31m\\x7f"},
      // A name spelled with an escape of a byte that is escaped stays apart from the name it
      // spells; systemd's own escapes of printable characters read as they are.
      {.name = "a\\x0aX.service", .shown = "a\\x5cx0aX.service"},
      {.name = "a\\xE2\\x5c\\x7f", .shown = "a\\x5cxE2\\x5cx5c\\x5cx7f"},
      {.name = "a\\\x01", .shown = "a\\\\x01"},
      {.name = "dev-disk-by\\x2duuid.service", .shown = "dev-disk-by\\x2duuid.service"},
      {.name = "a\\x2", .shown = "a\\x2"},
      {.name = "a\\.service", .shown = "a\\.service"},
      // C1 controls, written in UTF-8.
      {.name = "a\u0085b\u009b", .shown = "a\\xc2\\x85b\\xc2\\x9b"},
      // Bytes that are not UTF-8: stray, overlong, a surrogate, beyond U+10FFFF, cut short.
      {.name = "b\xff\xfe.service", .shown = "b\\xff\\xfe.service"},
      {.name = "\x80x", .shown = "\\x80x"},
      {.name = "\xc0\xaf", .shown = "\\xc0\\xaf"},
      {.name = "\xed\xa0\x80", .shown = "\\xed\\xa0\\x80"},
      {.name = "\xf4\x90\x80\x80", .shown = "\\xf4\\x90\\x80\\x80"},
      {.name = "a\xe7\xbd", .shown = "a\\xe7\\xbd"},
      {.name = std::string("\xe7\xbd") + "a", .shown = "\\xe7\\xbda"},
      // Characters drawn as nothing.
      {.name = "a\u200bX.service", .shown = "a\\xe2\\x80\\x8bX.service"},
      {.name = "\u202egnp.service", .shown = "\\xe2\\x80\\xaegnp.service"},
      {.name = "\ufeffa\u00adb", .shown = "\\xef\\xbb\\xbfa\\xc2\\xadb"},
      {.name = "", .shown = ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownName(c.name), c.shown) << "name \"" << c.name << "\"";
  }
}

TEST(ShownName, NoTwoNamesAreShownAlike) {
  // Every name of up to seven bytes over the bytes that spell or make the escapes of a NUL and
  // of a backslash: enough for a name that spells an escaped backslash before an escape.
  const std::string alphabet = std::string("\\x05c") + '\0';
  std::map<std::string, std::string> nameShownAs;
  std::vector<std::string> names{""};
  for (std::size_t from = 0; names[from].size() < 7; ++from) {
    for (char c : alphabet) names.push_back(names[from] + c);
  }
  for (const std::string& name : names) {
    const auto [at, added] = nameShownAs.emplace(shownName(name), name);
    EXPECT_TRUE(added) << "\"" << name << "\" and \"" << at->second << "\" are both shown as "
                       << at->first;
  }
}

}  // namespace
}  // namespace unit

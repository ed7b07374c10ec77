/*
 * Runs findNonUtf8Locale over a table of variable settings and compares the outcome with the
 * expected character set and deciding variable, then checks the full text of the error message.
 * The variables come from the table, but a bare locale name such as xx_XX is still looked up among
 * the locales installed on the machine.
 */
#include "term/charset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace term {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// Ends with a space after each variable, so the text streamed behind it in a failure reads on
// without a separator.
std::string describe(const Variables& variables) {
  std::string out;
  for (const auto& [name, value] : variables) out += name + "=\"" + value + "\" ";
  return out.empty() ? "(no locale variables)" : out;
}

struct Case {
  Variables variables;
  std::string charset;   // empty: UTF-8, accepted
  std::string variable;  // the variable named when refused
};

TEST(LocaleCharset, FirstNonEmptyVariableDecides) {
  // The rows with several variables pin the precedence: an empty LC_ALL is passed over in favour
  // of LC_CTYPE, a set one hides both others, and LC_MESSAGES has no say.
  const std::vector<Case> table = {
      {{}, "", ""},
      {{{"LANG", ""}}, "", ""},
      {{{"LANG", "C.UTF-8"}}, "", ""},
      {{{"LANG", "en_US.utf8"}}, "", ""},
      {{{"LANG", "zh_CN.UTF-8"}}, "", ""},  // not installed here: the name is enough
      {{{"LANG", "sr_RS.Utf-8@latin"}}, "", ""},
      {{{"LANG", "C"}}, "ANSI_X3.4-1968", "LANG"},
      {{{"LANG", "POSIX"}}, "ANSI_X3.4-1968", "LANG"},
      {{{"LANG", "de_DE.ISO-8859-1"}}, "ISO-8859-1", "LANG"},
      {{{"LANG", "zh_CN.GB18030"}}, "GB18030", "LANG"},
      {{{"LANG", "xx_XX"}}, "ANSI_X3.4-1968", "LANG"},  // not installed: the C library uses C
      {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, "ANSI_X3.4-1968", "LC_ALL"},
      {{{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "C"}, {"LANG", "C"}}, "", ""},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, "", ""},
      {{{"LC_CTYPE", "en_US.ISO-8859-15"}, {"LANG", "C.UTF-8"}}, "ISO-8859-15", "LC_CTYPE"},
      {{{"LC_MESSAGES", "C"}, {"LANG", "C.UTF-8"}}, "", ""},
      {{{"LC_CTYPE", "UTF-8"}, {"LANG", "en_US.ISO-8859-1"}}, "", ""},  // no language
      {{{"LANG", "utf8"}}, "", ""},
  };
  for (const Case& c : table) {
    const auto found = findNonUtf8Locale(fixedEnvironment(c.variables));
    if (c.charset.empty()) {
      // The message is evaluated only when the expectation fails, that is when found holds a
      // value, so the dereference is valid there.
      EXPECT_FALSE(found) << describe(c.variables) << "refused as " << found->charset;
    } else {
      // ASSERT rather than EXPECT, because the next lines dereference found.
      ASSERT_TRUE(found) << describe(c.variables) << "accepted as UTF-8";
      EXPECT_EQ(found->charset, c.charset) << describe(c.variables);
      EXPECT_EQ(found->variable, c.variable) << describe(c.variables);
    }
  }
}

TEST(LocaleCharset, MessageNamesCharsetAndFix) {
  EXPECT_EQ(nonUtf8Message({"ISO-8859-1", "LANG", "de_DE.ISO-8859-1"}),
            "错误: 终端字符集为 ISO-8859-1（LANG=de_DE.ISO-8859-1），本工具需要 UTF-8。"
            "请设置 LANG=C.UTF-8（或其他 UTF-8 区域设置）后重试。");
}

}  // namespace
}  // namespace term

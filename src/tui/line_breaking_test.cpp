#include "tui/line_breaking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen/width.h"

namespace tui {
namespace {

const screen::Style base{screen::palette::white, screen::palette::blue, 0, {}};
const std::string question = "确定要停止并【永久删除】服务吗？";
const std::string confirmText = "危险操作！\n\n" + question + "\nnginx.service";

std::vector<std::string> plainLines(std::string_view markup, int width) {
  std::vector<std::string> out;
  for (const auto& line : breakLines(markup, base, width)) {
    std::string text;
    for (const StyledRun& run : line) text += run.text;
    out.push_back(text);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "<" + l + ">";
  return out;
}

struct BreakCase {
  std::string text;
  int width;
  std::vector<std::string> lines;
};

const std::vector<BreakCase> breakCases = {
    // Between two CJK characters, at the last place that fits.
    {confirmText, 26, {"危险操作！", "", "确定要停止并【永久删除】服", "务吗？", "nginx.service"}},
    // The dialog's width on a 60-column screen: the question breaks after 12 characters (24
    // cells), before 服.
    {confirmText, 24, {"危险操作！", "", "确定要停止并【永久删除】", "服务吗？", "nginx.service"}},
    // A closing bracket never starts a line: 】 stays with 除.
    {question, 22, {"确定要停止并【永久删", "除】服务吗？"}},
    // Nor does a fullwidth question mark: ？ takes 吗 along.
    {question, 30, {"确定要停止并【永久删除】服务", "吗？"}},
    // Nothing breaks after an opening bracket: 【 goes down to 永.
    {question, 14, {"确定要停止并", "【永久删除】服", "务吗？"}},
    // Curly quotes pair like brackets (Chinese rules): never after “, never before ”.
    {"他说“你好”了", 6, {"他说", "“你好”", "了"}},
    // No opportunity at all: hard at the width.
    {"averyveryveryverylongservicenamethatgoeson.service",
     24,
     {"averyveryveryverylongser", "vicenamethatgoeson.servi", "ce"}},
    // After a hyphen.
    {"my-very-long-service-name.service", 24, {"my-very-long-service-", "name.service"}},
    // Spaces at the end of a line do not count and are dropped.
    {"hello world", 5, {"hello", "world"}},
    {"hello world foo", 11, {"hello world", "foo"}},
    {"ab    cd", 3, {"ab", "cd"}},
    {"ab  \ncd", 10, {"ab", "cd"}},
    {"  indented", 20, {"  indented"}},
    // A space with a combining mark is a character that must fit.
    {"ab \u0301c", 2, {"ab", " \u0301c"}},
    // Control characters are left out: the space before one is still at the end of the line.
    {"ab \033\001cd", 2, {"ab", "cd"}},
    {"a\tb", 10, {"ab"}},
    // Bytes that are not UTF-8 become U+FFFD, one cell each, and break like letters; a control
    // left out between two of them joins nothing.
    {"\xff\xef\xff\xff", 10, {"\uFFFD\uFFFD\uFFFD\uFFFD"}},
    {"ab\xe4\xb8 cd", 3, {"ab\uFFFD", "\uFFFD", "cd"}},
    {"\xe4\xb8\x1b\xa0", 10, {"\uFFFD\uFFFD\uFFFD"}},
    {"\xec\xe5[red]\x99\xa4", 10, {"\uFFFD\uFFFD\uFFFD\uFFFD"}},
    // U+FFFF, which libunibreak reads as the end of the text.
    {"x\uFFFFy", 10, {"x\uFFFFy"}},
    // Line feeds.
    {"a\nb", 10, {"a", "b"}},
    {"a\r\nb", 10, {"a", "b"}},
    {"a\rb", 10, {"a", "b"}},
    {"a\r\n\r\nb", 10, {"a", "", "b"}},
    {"a\u2028b\fc", 10, {"a", "b", "c"}},
    {"a\n", 10, {"a", ""}},
    {"\n", 10, {"", ""}},
    {"", 10, {""}},
    // A character wider than the width gets a line of its own.
    {"中a", 1, {"中", "a"}},
    {"中中中", 3, {"中", "中", "中"}},
    // Combining marks stay with their base and take no cell.
    {"e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},
    // A prepended concatenation mark (U+0600 ARABIC NUMBER SIGN) is a sign of its own, a cell
    // wide, kept with the number it stands over where the number fits; zero-width characters
    // at the start of a line stay there. Width 0 breaks like width 1.
    {"\u0600\u0600\u0600", 0, {"\u0600", "\u0600", "\u0600"}},
    {"\u0600\u0600\u0600", 1, {"\u0600", "\u0600", "\u0600"}},
    {"ab \u060012", 3, {"ab", "\u060012"}},
    {"\u200Bab", 1, {"\u200Ba", "b"}},
    {"a\n\u0301b", 0, {"a", "\u0301b"}},
    {"\u0301\u0301", 1, {"\u0301\u0301"}},
    // Markup is read first: tags take no room.
    {"[red]危险[-]操作", 4, {"危险", "操作"}},
};

TEST(BreakLines, BreaksAtLineFeedsOpportunitiesOrTheWidth) {
  for (const BreakCase& c : breakCases) {
    const auto lines = plainLines(c.text, c.width);
    EXPECT_EQ(lines, c.lines) << "text \"" << c.text << "\" width " << c.width << " gave "
                              << joined(lines);
    for (const std::string& l : lines) {
      if (screen::textWidth(l) > 1) {
        EXPECT_LE(screen::textWidth(l), std::max(c.width, 2))
            << "text \"" << c.text << "\" line " << l;
      }
    }
  }
}

TEST(BreakLines, KeepsStylesAcrossLines) {
  const auto lines = breakLines("[red]危险操[-]作", base, 4);
  screen::Style red = base;
  red.fg = screen::palette::red;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::vector<StyledRun>{{"危险", red}}));
  EXPECT_EQ(lines[1], (std::vector<StyledRun>{{"操", red}, {"作", base}}));
}

}  // namespace
}  // namespace tui

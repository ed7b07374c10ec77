// Entries of the unit folder whose names are hostile to a terminal or to systemctl are listed,
// confirmed and deleted without harm to the screen or to other units.

#include <string>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

struct HostileName {
  const char* label;
  std::string name;
  /// What the list shows for it: a control character or a byte that is not UTF-8 is shown as
  /// its escape, as systemd writes it (\x1b, \xff).
  std::string shown;
  /// The calls that change something when it is deleted.
  Strings calls;
};
void PrintTo(const HostileName& c, std::ostream* os) { *os << c.label; }

/// The frame and the buttons are where they belong: nothing the name held moved the cursor,
/// cleared a part of the screen or changed the colours of what follows.
::testing::AssertionResult screenIntact(const TerminalSession& t) {
  // A pane's frame is double while it has the focus.
  const auto either = [](const std::string& text, bool atStart, const char* single,
                         const char* doubled) {
    return atStart ? text.starts_with(single) || text.starts_with(doubled)
                   : text.ends_with(single) || text.ends_with(doubled);
  };
  const std::string top = t.rowText(0);
  const std::string bottom = t.rowText(t.rows() - 2);
  const std::string buttons = t.rowText(t.rows() - 1);
  if (!either(top, true, "┌", "╔") || !either(top, false, "┐", "╗") ||
      !either(bottom, true, "└", "╚") || !either(bottom, false, "┘", "╝") ||
      buttons.find("[ 添加服务 ]") == std::string::npos ||
      buttons.find("[ 退出程序 ]") == std::string::npos) {
    return ::testing::AssertionFailure() << "the frame or the buttons are damaged\n" << t.dump();
  }
  for (int row = 1; row < t.rows() - 2; ++row) {
    const std::string text = t.rowText(row);
    if (!either(text, true, "│", "║") || !either(text, false, "│", "║"))
      return ::testing::AssertionFailure() << "row " << row << " lost its border\n" << t.dump();
  }
  return ::testing::AssertionSuccess();
}

class HostileNames : public ::testing::TestWithParam<HostileName> {};

TEST_P(HostileNames, AreListedConfirmedAndDeletedWithoutHarm) {
  const HostileName& c = GetParam();
  Sandbox sandbox;
  sandbox.addUnit(c.name);
  sandbox.addUnit("z.service");
  auto t = sandbox.start();
  ASSERT_TRUE(t->waitFor([&] { return t->contains("z.service"); }, "the list"));
  ASSERT_TRUE(t->waitForNoText(loadingText));
  // A name that is no unit name starts no query, so no loading text marks the first frame:
  // the button bar, its last row, does.
  ASSERT_TRUE(t->waitFor(
      [&] { return t->rowText(t->rows() - 1).find("[ 退出程序 ]") != std::string::npos; },
      "the button bar"));
  EXPECT_TRUE(screenIntact(*t));
  EXPECT_EQ(listEntries(*t).at(0), c.shown.substr(0, 38)) << t->dump();

  t->click(MainLayout(*t).buttonCentre(1));
  ASSERT_TRUE(t->waitForText("确定删除"));
  EXPECT_TRUE(screenIntact(*t));
  t->key(Key::Enter);
  ASSERT_TRUE(waitForListEntries(*t, {"z.service"}));
  ASSERT_TRUE(waitForDetails(*t, statusMarker("z.service")));
  EXPECT_TRUE(screenIntact(*t));
  EXPECT_FALSE(sandbox.exists(c.name));
  EXPECT_TRUE(sandbox.exists("z.service"));
  // The stand-ins log one call a line: a name with a line feed spreads over two.
  Strings calls = sandbox.changingCalls();
  std::erase_if(calls, [](const std::string& call) { return !call.starts_with("systemctl "); });
  EXPECT_EQ(calls, c.calls);
}

const std::string longName = std::string(247, 'l') + ".service";  // 255 bytes

INSTANTIATE_TEST_SUITE_P(
    E2E, HostileNames,
    ::testing::Values(
        HostileName{"EscapeSequence",
                    "a\x1b[2J\x1b[31mred.service",
                    "a\\x1b[2J\\x1b[31mred.service",
                    {"systemctl daemon-reload"}},
        HostileName{"InvalidUtf8",
                    "b\xff\xfe\xc3.service",
                    "b\\xff\\xfe\\xc3.service",
                    {"systemctl daemon-reload"}},
        HostileName{"LineFeed", "c\nd.service", "c\\x0ad.service", {"systemctl daemon-reload"}},
        HostileName{"Markup",
                    "[red]e[-][::r].service",
                    "[red]e[-][::r].service",
                    {"systemctl daemon-reload"}},
        HostileName{"LongestName",
                    longName,
                    longName,
                    {"systemctl stop " + longName, "systemctl disable " + longName + " --no-reload",
                     "systemctl reset-failed " + longName, "systemctl daemon-reload"}}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace e2e

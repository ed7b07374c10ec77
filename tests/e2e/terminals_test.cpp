// The tool under the terminal descriptions an administrator meets: for each TERM the screens
// draw, the current entry and the focus are visible (by colour, or by reverse video where the
// description has no colours), text never takes the colour of its background, keys and clicks
// work, and quitting gives the terminal back.
//
// libvterm is one emulator: what this shows is that the bytes the tool sends under each
// description are understood by a terminal of that kind. Descriptions without an alternate
// screen (linux, vt220) still get xterm's switch, which a terminal without one ignores; the
// tool clears the screen before it leaves, so nothing of it stays there either.

#include <string>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

/// How colours reach the terminal under a description.
enum class Depth { TrueColor, Palette256, Palette16, None };

struct TerminalCase {
  const char* term;
  Depth depth;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.term; }

/// What the user sees of a cell: its colours as shown, and reverse video (which matters where
/// no colour is sent).
struct Look {
  Color fg, bg;
  bool reverse;
  bool operator==(const Look&) const = default;
};
void PrintTo(const Look& l, std::ostream* os) {
  *os << l.fg.toString() << " on " << l.bg.toString() << (l.reverse ? " reversed" : "");
}
Look lookOf(const Cell& c) { return {c.shownFg(), c.shownBg(), c.reverse}; }

/// The add button's dark green as each depth sends it.
Color addButtonBackground(Depth depth) {
  switch (depth) {
    case Depth::TrueColor:
      return Color::fromRgb(0x006400);
    case Depth::Palette256:
      return Color::palette(22);
    case Depth::Palette16:
      return Color::palette(2);
    case Depth::None:
      break;
  }
  return Color::defaultColor();
}

class Terminals : public ::testing::TestWithParam<TerminalCase> {
 protected:
  Depth depth() const { return GetParam().depth; }

  std::unique_ptr<TerminalSession> start() {
    SpawnOptions o = sandbox.options();
    setVariable(o.env, "TERM", GetParam().term);
    unsetVariable(o.env, "COLORTERM");  // the description alone decides
    return sandbox.start(std::move(o));
  }

  /// `highlighted` stands out from `plain`; without colours, by reverse video alone.
  void expectStandsOut(const Cell& highlighted, const Cell& plain, const std::string& what) {
    EXPECT_NE(lookOf(highlighted), lookOf(plain)) << what;
    if (depth() == Depth::None) {
      EXPECT_TRUE(highlighted.reverse) << what;
      EXPECT_FALSE(plain.reverse) << what;
    }
  }

  /// Every cell on the screen is readable: no text in the colour of its background; without
  /// colours, no colour at all and reverse video only inside `reversed` (row, first and last
  /// column).
  void expectReadable(const TerminalSession& t, const std::vector<std::pair<Pos, int>>& reversed) {
    for (int row = 0; row < t.rows(); ++row) {
      for (int col = 0; col < t.cols(); ++col) {
        const Cell c = t.cell(row, col);
        const std::string where = "cell " + std::to_string(row) + "," + std::to_string(col);
        if (depth() != Depth::None) {
          if (c.text != " " && !c.text.empty()) {
            EXPECT_NE(c.shownFg(), c.shownBg()) << where;
          }
          continue;
        }
        EXPECT_EQ(c.fg, Color::defaultColor()) << where;
        EXPECT_EQ(c.bg, Color::defaultColor()) << where;
        bool inside = false;
        for (const auto& [from, width] : reversed)
          inside |= row == from.row && col >= from.col && col < from.col + width;
        EXPECT_EQ(c.reverse, inside) << where << "\n" << t.dump();
        if (HasFailure()) return;
      }
    }
  }

  /// The main screen: list, details and buttons.
  void expectMainScreen(TerminalSession& t, const MainLayout& l, int entryWidth) {
    EXPECT_TRUE(t.altScreen());
    EXPECT_NE(t.mouseMode(), 0);
    EXPECT_EQ(listEntries(t), (Strings{"a.service", "b.service"}));
    EXPECT_NE(detailsText(t).find(statusHeading), std::string::npos) << t.dump();
    EXPECT_NE(detailsText(t).find(journalHeading), std::string::npos) << t.dump();
    EXPECT_TRUE(t.contains(listTitle));
    for (const char* label : {addLabel, deleteLabel, quitLabel})
      EXPECT_EQ(t.find(label).value_or(Pos{}).row, l.buttonRow()) << label;
    EXPECT_EQ(t.cell(l.buttonRow(), l.buttonCentre(0).col).shownBg(), addButtonBackground(depth()));
    expectStandsOut(t.cell(1, 1), t.cell(2, 1), "the current entry");
    expectReadable(t, {{Pos{1, 1}, entryWidth}});
  }

  /// Down moves the current entry, and its details follow.
  void expectDownMovesTheEntry(TerminalSession& t, int entryWidth) {
    t.key(Key::Down);
    ASSERT_TRUE(waitForDetails(t, statusMarker("b.service")));
    ASSERT_TRUE(t.waitFor([&] { return lookOf(t.cell(2, 1)) != lookOf(t.cell(1, 1)); },
                          "the second entry highlighted"));
    expectStandsOut(t.cell(2, 1), t.cell(1, 1), "the current entry after Down");
    expectReadable(t, {{Pos{2, 1}, entryWidth}});
  }

  /// A click on the delete button opens the dialog on its confirming button; Enter deletes.
  void deleteByClick(TerminalSession& t, const MainLayout& l, int entryWidth) {
    t.click(l.buttonCentre(1));
    ASSERT_TRUE(t.waitForText("确定删除"));
    const Pos confirm = *t.find("确定删除");
    const Pos cancel = t.find("手滑了").value_or(Pos{});
    expectStandsOut(t.cell(confirm.row, confirm.col), t.cell(cancel.row, cancel.col),
                    "the dialog's focused button");
    if (depth() == Depth::None) {
      // The focused button's blanks around its label are part of it.
      int first = confirm.col, last = confirm.col;
      while (t.cell(confirm.row, first - 1).reverse) --first;
      while (t.cell(confirm.row, last + 1).reverse) ++last;
      expectReadable(t, {{Pos{2, 1}, entryWidth}, {Pos{confirm.row, first}, last - first + 1}});
    } else {
      expectReadable(t, {});
    }
    t.key(Key::Enter);
    ASSERT_TRUE(waitForListEntries(t, {"a.service"}));
    EXPECT_FALSE(sandbox.exists("b.service"));
  }

  /// A click on the add button opens the form on its first field; it creates a service.
  void createByClick(TerminalSession& t, const MainLayout& l, int entryWidth) {
    t.click(l.buttonCentre(0));
    ASSERT_TRUE(t.waitForText(" 新建服务 "));
    const Pos name = *t.find("服务名称");
    const Pos description = t.find("描述").value_or(Pos{});
    constexpr int labelToField = 20;
    const Cell nameField = t.cell(name.row, name.col + labelToField);
    const Cell descriptionField = t.cell(description.row, description.col + labelToField);
    if (depth() == Depth::None) {
      // Without colours the bars look alike but for the focused one, in reverse video.
      expectStandsOut(nameField, descriptionField, "the focused field");
    } else {
      // With colours every field is the same blue bar; the cursor stands in the focused one.
      EXPECT_EQ(lookOf(nameField), lookOf(descriptionField));
      EXPECT_EQ(t.cursor().row, name.row);
    }
    constexpr int fieldWidth = 20;
    expectReadable(t,
                   {{Pos{1, 1}, entryWidth}, {Pos{name.row, name.col + labelToField}, fieldWidth}});
    t.send("web");
    t.key(Key::Tab);
    t.key(Key::Tab);
    t.send("/bin/true");
    t.key(Key::Tab);
    t.key(Key::Tab);  // on "提交创建"
    const Pos submit = t.find("提交创建").value_or(Pos{});
    const Pos back = t.find("取消返回").value_or(Pos{});
    ASSERT_TRUE(t.waitFor(
        [&] {
          return lookOf(t.cell(submit.row, submit.col)) != lookOf(t.cell(back.row, back.col));
        },
        "the submit button focused"));
    expectStandsOut(t.cell(submit.row, submit.col), t.cell(back.row, back.col),
                    "the form's focused button");
    t.key(Key::Enter);
    ASSERT_TRUE(waitForListEntries(t, {"a.service", "web.service"}));
    EXPECT_NE(sandbox.readUnit("web.service").find("ExecStart=/bin/true"), std::string::npos);
  }

  /// Ctrl-C quits and gives the terminal back.
  void expectQuitGivesTheTerminalBack(TerminalSession& t) {
    t.ctrl('c');
    ASSERT_TRUE(t.waitForExit());
    EXPECT_EQ(t.exitCode(), 0) << t.exitDescription();
    EXPECT_FALSE(t.altScreen());
    EXPECT_TRUE(t.cursorVisible());
    EXPECT_EQ(t.mouseMode(), 0);
    EXPECT_EQ(t.terminalSettings().c_lflag, t.initialSettings().c_lflag);
    EXPECT_EQ(t.screenText(), std::string(static_cast<size_t>(t.rows()), '\n'));
  }

  Sandbox sandbox;
};

TEST_P(Terminals, DrawsWorksAndGivesTheTerminalBack) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  auto t = start();
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));
  const MainLayout l(*t);
  const int entryWidth = l.listRight() - l.listLeft() - 1;
  ASSERT_NO_FATAL_FAILURE(expectMainScreen(*t, l, entryWidth));
  ASSERT_NO_FATAL_FAILURE(expectDownMovesTheEntry(*t, entryWidth));
  ASSERT_NO_FATAL_FAILURE(deleteByClick(*t, l, entryWidth));
  ASSERT_NO_FATAL_FAILURE(createByClick(*t, l, entryWidth));
  expectQuitGivesTheTerminalBack(*t);
}

TEST(KeyboardOnly, InsertCreatesAndDeleteDeletesWithoutAMouse) {
  // A serial console: no colour, no mouse.
  Sandbox sandbox;
  sandbox.addUnit("a.service");
  SpawnOptions o = sandbox.options();
  setVariable(o.env, "TERM", "vt220");
  unsetVariable(o.env, "COLORTERM");
  auto t = sandbox.start(std::move(o));
  ASSERT_TRUE(waitForDetails(*t, statusMarker("a.service")));

  t->key(Key::Insert);
  ASSERT_TRUE(t->waitForText(" 新建服务 "));
  t->send("web");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->send("/bin/true");
  t->key(Key::Tab);
  t->key(Key::Tab);
  t->key(Key::Enter);
  ASSERT_TRUE(waitForListEntries(*t, {"a.service", "web.service"}));

  t->key(Key::Down);
  ASSERT_TRUE(waitForDetails(*t, statusMarker("web.service")));
  t->key(Key::Delete);
  ASSERT_TRUE(t->waitForText("确定删除"));
  t->key(Key::Enter);
  ASSERT_TRUE(waitForListEntries(*t, {"a.service"}));
  EXPECT_FALSE(sandbox.exists("web.service"));
  EXPECT_TRUE(sandbox.exists("a.service"));
  t->ctrl('c');
  ASSERT_TRUE(t->waitForExit());
  EXPECT_EQ(t->exitCode(), 0) << t->exitDescription();
}

INSTANTIATE_TEST_SUITE_P(Descriptions, Terminals,
                         ::testing::Values(TerminalCase{"xterm", Depth::Palette16},
                                           TerminalCase{"xterm-256color", Depth::Palette256},
                                           TerminalCase{"xterm-direct", Depth::TrueColor},
                                           TerminalCase{"screen", Depth::Palette16},
                                           TerminalCase{"screen-256color", Depth::Palette256},
                                           TerminalCase{"tmux-256color", Depth::Palette256},
                                           TerminalCase{"linux", Depth::Palette16},
                                           TerminalCase{"vt220", Depth::None},
                                           TerminalCase{"xterm-kitty", Depth::TrueColor},
                                           TerminalCase{"alacritty", Depth::Palette256},
                                           TerminalCase{"foot", Depth::TrueColor},
                                           TerminalCase{"vte-256color", Depth::Palette256}),
                         [](const auto& param) {
                           std::string name = param.param.term;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace e2e

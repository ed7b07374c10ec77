// Text from outside on the main screen, shown exactly as it was written: command output, file
// names, a template's instances and output cut at its limit.

#include "ui_test_fixture.h"

namespace ui_testing {
namespace {

TEST_F(UiTest, TextFromOutsideIsShownExactlyAsWritten) {
  // Each is the whole status output; the pane shows it on its first line after the heading.
  const std::string outputs[] = {
      "[INFO] started",         "Listening on [::]:8080",      "[black:black] hidden?",
      "[red]not red[-] [::b]x", "[::u:https://x.example]link", "[\"region\"] nginx[1234]: [1]",
      "[x[] [[a] ]] [",
  };
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    systemd.setDetails("a.service", output);
    start({"a.service"});
    settle();
    app().draw();
    const Found at = locate(frame(), output, kDetailsTextLine);
    ASSERT_TRUE(at.found()) << frame().toString();
    for (int x = at.x; x < at.x + static_cast<int>(output.size()); ++x) {
      const screen::Style& style = frame().at(x, at.y).style;
      EXPECT_EQ(style.fg, screen::palette::white) << "column " << x;
      EXPECT_EQ(style.bg, screen::palette::black) << "column " << x;
      EXPECT_TRUE(style.link.empty()) << "column " << x;
    }
    // The tool's own tags still work: the headings keep their colours and bold.
    const Found status = locate(frame(), "===> 运行状态");
    const Found journal = locate(frame(), "===> 最近日志");
    ASSERT_TRUE(status.found() && journal.found()) << frame().toString();
    EXPECT_EQ(frame().at(status.x, status.y).style.fg, screen::palette::yellow);
    EXPECT_EQ(frame().at(journal.x, journal.y).style.fg, screen::palette::green);
    EXPECT_TRUE(frame().at(journal.x, journal.y).style.attrs & screen::attr::bold);
  }
}

TEST_F(UiTest, AFileNameIsListedConfirmedAndReportedAsItIs) {
  // Shown as written, but for the bytes that would not show: those are escaped as systemd
  // writes them, so that no two names look alike. The removal gets the name itself.
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {.name = "a[red]b.service", .shown = "a[red]b.service"},
      {.name = "a\nX.service", .shown = "a\\x0aX.service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    systemd.clearRecord();
    start({c.name});
    settle();
    EXPECT_EQ(listEntries(), std::vector<std::string>{c.shown});
    EXPECT_TRUE(locate(frame(), c.shown, kListFirstLine).found()) << frame().toString();
    click(*widgets().btnDel);
    EXPECT_TRUE(locate(frame(), c.shown).found()) << frame().toString();
    press(KeyCode::Enter);
    EXPECT_EQ(systemd.removed(), std::vector<std::string>{c.name});
    const Found message = locate(frame(), "服务已删除: " + c.shown);
    ASSERT_TRUE(message.found()) << frame().toString();
    EXPECT_EQ(frame().at(message.x, message.y).style.fg, screen::palette::green);
    stop();
  }
}

TEST_F(UiTest, ATemplateShowsItIsOneAndItsInstancesInsteadOfAnError) {
  start({});
  tool->logInfo(ui::displayText({{},
                                 process::Capture{"-- No entries --\n", false},
                                 std::vector<unit::UnitInstance>{{"web@a.service", "active"},
                                                                 {"web@[b].service", "failed"}}}));
  app().draw();
  // A name that looks like markup is drawn as it is.
  for (const char* line : {"这是模板单元", "本身不会运行", "实例: web@a.service (active)",
                           "实例: web@[b].service (failed)", "-- No entries --"}) {
    EXPECT_TRUE(locate(frame(), line).found()) << line << "\n" << frame().toString();
  }
  EXPECT_FALSE(locate(frame(), "目前没有已加载的实例").found()) << frame().toString();

  tool->logInfo(ui::displayText({{}, {}, std::vector<unit::UnitInstance>{}}));
  app().draw();
  EXPECT_TRUE(locate(frame(), "目前没有已加载的实例。").found()) << frame().toString();
  EXPECT_FALSE(locate(frame(), "实例: web@a.service").found()) << frame().toString();
}

TEST_F(UiTest, OutputCutAtTheLimitSaysSo) {
  start({});
  const std::string text =
      ui::displayText({process::Capture{"status", true}, process::Capture{"log", false}});
  tool->logInfo(text);
  app().draw();
  const Found note = locate(frame(), "(输出超过 1 MiB，其余部分未显示)");
  ASSERT_TRUE(note.found()) << frame().toString();
  EXPECT_EQ(note.y, 3);  // the line after the status output
  EXPECT_EQ(frame().at(note.x, note.y).style.fg, screen::palette::yellow);
}

}  // namespace
}  // namespace ui_testing

// The new-service form: its look, its keys, and what submitting and cancelling do.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "screen/width.h"
#include "tui/markup.h"
#include "ui_test_fixture.h"

namespace ui_testing {
namespace {

using unit::ServiceConfig;
namespace palette = screen::palette;

TEST_F(UiTest, SuccessShowsTheMessageThenRefreshesAndCloses) {
  start({"b.service"});
  settle();
  shown.clear();
  systemd.clearRecord();
  openFormForWeb();
  submitForm();

  EXPECT_EQ(shown,
            (std::vector<std::string>{"[aqua]正在执行: systemctl start web.service",
                                      "[green]成功创建并启动: web.service", "正在加载数据..."}));
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"b.service", "web.service"}));
  EXPECT_EQ(widgets().list->currentItem(), 0);
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), widgets().list.get());
  settle();
  EXPECT_EQ(info(), shownDetails("details of b.service"));
  EXPECT_EQ(systemd.calls(),
            (std::vector<std::string>{"create web.service", "list", "query b.service"}));
}

TEST_F(UiTest, CreationFailureKeepsTheFormForAnotherTry) {
  start({"a.service"});
  settle();
  systemd.clearRecord();
  systemd.setCreateError("exit status 3");
  openFormForWeb();
  submitForm();

  EXPECT_EQ(info(), "[red]创建失败: exit status 3");
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  EXPECT_EQ(form()->field(0).text(), "web");
  EXPECT_EQ(form()->field(2).text(), "/opt/web/run");
  // The unit is written: listed, and no query replaces the message.
  EXPECT_EQ(systemd.calls(), (std::vector<std::string>{"create web.service", "list"}));

  systemd.setCreateError(std::nullopt);
  submitForm();
  const auto created = systemd.created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1].Name, "web.service");
  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
}

// A unit that did not come up stays written and enabled: the list shows it below the form, while
// the red line and the entry the user was on stay.
TEST_F(UiTest, AFailedCreationThatWroteTheUnitListsItBelowTheForm) {
  using Kind = unit::CreateOutcome::Kind;
  const struct {
    unit::CreateOutcome outcome;
    std::vector<std::string> listed;
  } cases[] = {
      {{.kind = Kind::StartFailed, .error = unit::Error{"exit status 1"}},
       {"a.service", "b.service", "c.service"}},
      {{.kind = Kind::NotRunning,
        .failure = unit::UnitFailure{.result = "exit-code", .activeState = "failed"}},
       {"a.service", "b.service", "c.service"}},
      {{.kind = Kind::WriteFailed, .error = unit::Error{"open /x: read-only file system"}},
       {"a.service", "c.service"}},
      {{.kind = Kind::Refused,
        .refusal = unit::CreateRefusal{unit::CreateRefusal::Reason::NoSystemctl, {}, "x"}},
       {"a.service", "c.service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.listed));
    start({"a.service", "c.service"});
    settle();
    press(KeyCode::Down);  // on c.service, which the new unit comes before
    settle();
    systemd.clearRecord();
    systemd.setCreateOutcome(c.outcome);
    click(*widgets().btnAdd);
    fillField(0, "b");
    fillField(2, "/opt/b/run");
    submitForm();
    const std::string message = info();
    ASSERT_TRUE(message.starts_with("[red]")) << message;

    const bool written = c.listed.size() == 3;
    EXPECT_EQ(listEntries(), c.listed);
    EXPECT_EQ(widgets().list->itemText(widgets().list->currentItem()), "c.service");
    EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
    EXPECT_EQ(app().focus(), form().get());
    settle();
    EXPECT_EQ(info(), message);
    EXPECT_EQ(systemd.calls(), written ? (std::vector<std::string>{"create b.service", "list"})
                                       : std::vector<std::string>{"create b.service"});
    // The list as drawn: the new entry in its place, the kept one highlighted.
    EXPECT_EQ(locate(frame(), "b.service").found(), written) << frame().toString();
    const Found current = locate(frame(), "c.service");
    ASSERT_TRUE(current.found()) << frame().toString();
    EXPECT_EQ(current.y, written ? 3 : 2);
    EXPECT_EQ(frame().at(current.x, current.y).style.bg, palette::white);

    // Cancelled: the unit on the machine is still in the list, the message still in the pane.
    clickText("取消返回");
    EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    EXPECT_EQ(listEntries(), c.listed);
    EXPECT_EQ(info(), message);
  }
}

TEST_F(UiTest, EachCreationOutcomeSaysWhatBecameOfTheService) {
  using Kind = unit::CreateOutcome::Kind;
  using Reason = unit::CreateRefusal::Reason;
  const struct {
    unit::CreateOutcome outcome;
    std::string message;
    bool formStays;
  } cases[] = {
      {{.kind = Kind::Restarted}, "[green]成功更新并重启 (新的定义已生效): web.service", false},
      {{.kind = Kind::NotRunning,
        .failure =
            unit::UnitFailure{.mainCode = unit::UnitFailure::MainCode::Exited, .mainStatus = 203}},
       "[red]创建失败: 服务没有保持运行: 203/EXEC 程序无法执行；单元已写入并启用",
       true},
      {{.kind = Kind::Refused,
        .refusal =
            unit::CreateRefusal{
                Reason::Field, {unit::ConfigField::User, unit::ConfigProblem::UnknownUser}, ""}},
       "[red]错误: 运行用户在本机不存在 (systemd 无法以这个用户启动服务)",
       true},
      {{.kind = Kind::Refused,
        .refusal = unit::CreateRefusal{Reason::NameInUse, {}, "/lib/systemd/system/web.service"}},
       "[red]错误: 这个名称已被 systemd 的单元占用 (/lib/systemd/system/web.service)，"
       "新文件会取代它；未做任何更改",
       true},
      {{.kind = Kind::Refused,
        .refusal = unit::CreateRefusal{Reason::NoSystemctl,
                                       {},
                                       "exec: \"systemctl\": executable file not found in $PATH"}},
       "[red]创建失败: 无法运行 systemctl (exec: \"systemctl\": executable file not found in "
       "$PATH)；未做任何更改",
       true},
      {{.kind = Kind::WriteFailed,
        .error = unit::Error{"open /etc/systemd/system/web.service: read-only file system"}},
       "[red]创建失败: open /etc/systemd/system/web.service: read-only file system",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    start({"a.service"});
    settle();
    systemd.setCreateOutcome(c.outcome);
    openFormForWeb();
    submitForm();
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.message), shown.end())
        << ::testing::PrintToString(shown);
    if (c.formStays) {
      EXPECT_EQ(info(), c.message);
      EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
      EXPECT_EQ(form()->field(2).text(), "/opt/web/run");
    } else {
      EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
    }
  }
}

using CreateKind = unit::CreateOutcome::Kind;
using CreateReason = unit::CreateRefusal::Reason;

/// A creation refused for `reason`, with the refusal's detail and the setting it names.
unit::CreateOutcome refusal(CreateReason reason, std::string detail, std::string setting = {}) {
  unit::CreateRefusal refused{reason, {}, std::move(detail)};
  refused.setting = std::move(setting);
  return unit::CreateOutcome{.kind = CreateKind::Refused, .refusal = refused};
}

/// A creation refused for a field's value, as only systemd's side can tell.
unit::CreateOutcome fieldRefusal(unit::ConfigField which, unit::ConfigProblem problem) {
  return unit::CreateOutcome{
      .kind = CreateKind::Refused,
      .refusal = unit::CreateRefusal{CreateReason::Field, {which, problem}, ""}};
}

/// What a creation checked, the message it leads to, and what becomes of the form and the list.
struct CheckedCase {
  unit::CreateOutcome outcome;
  std::string message;
  bool formStays;
  int listReads;  // after the one at start
};

/// Submits the form for web.service with the fake systemd ending its creation as `c` says: the
/// message, the list read again or not, the form kept or closed, and each line of the message
/// within three rows of 38 cells.
void expectSaid(UiTest& t, const CheckedCase& c) {
  SCOPED_TRACE(c.message);
  t.start({"a.service"});
  t.settle();
  t.systemd.setCreateOutcome(c.outcome);
  t.openFormForWeb();
  const std::vector<std::string> before = t.systemd.calls();
  const auto listsBefore = std::count(before.begin(), before.end(), "list");
  t.submitForm();
  t.settle();
  EXPECT_EQ(t.info(), c.message);
  const auto calls = t.systemd.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "list") - listsBefore, c.listReads);
  EXPECT_EQ(t.pageNames(), c.formStays ? (std::vector<std::string>{"main", "form"})
                                       : std::vector<std::string>{"main"});
  std::istringstream lines(c.message);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(screen::textWidth(tui::stripMarkup(line)), 3 * 38) << line;
  }
}

// What a creation found it must not do, each said in lines that can be read whole above the form
// at 80x24 (three rows of 38 cells).
TEST_F(UiTest, EachThingACreationCheckedIsSaidInLinesThatFitAboveTheForm) {
  using Reason = CreateReason;
  const CheckedCase cases[] = {
      {.outcome = refusal(Reason::DropInChanges, "/etc/systemd/system/web.service.d/override.conf",
                          "User"),
       .message = "[red]错误: /etc/systemd/system/web.service.d/override.conf 改了 User=；已撤回",
       .formStays = true,
       .listReads = 0},
      {.outcome = refusal(Reason::DropInChanges, "/run/systemd/system/web.service.d/second.conf"),
       .message = "[red]错误: /run/systemd/system/web.service.d/second.conf 使单元无法加载；已撤回",
       .formStays = true,
       .listReads = 0},
      {.outcome = refusal(Reason::AppearedSinceListed, ""),
       .message = "[red]错误: 这个单元文件是列表读取之后才出现的，未覆盖；列表已重新读取",
       .formStays = true,
       .listReads = 1},
      {.outcome = refusal(Reason::ChangedSinceListed, ""),
       .message = "[red]错误: 这个单元文件在列表读取之后被改动过，未覆盖；列表已重新读取",
       .formStays = true,
       .listReads = 1},
      {.outcome = refusal(Reason::ConflictsWithRunning, "ntp-partner.service"),
       .message =
           "[red]错误: 启动它会停止正在运行的 ntp-partner.service (Conflicts=)；未做任何更改",
       .formStays = true,
       .listReads = 0},
      {.outcome = refusal(Reason::AnotherSessionActing, ""),
       .message = "[red]错误: 另一个会话正在创建或删除单元，请稍后再试；未做任何更改",
       .formStays = true,
       .listReads = 0},
      {.outcome = refusal(Reason::NoAnswer, "no answer within 3s"),
       .message = "[red]创建失败: systemd 没有响应 (no answer within 3s)；未做任何更改",
       .formStays = true,
       .listReads = 0},
      {.outcome = fieldRefusal(unit::ConfigField::Name, unit::ConfigProblem::HiddenName),
       .message =
           "[red]错误: 服务名称不能以 \".\" 开头 (systemctl enable 会跳过它，开机后不会启动)",
       .formStays = true,
       .listReads = 0},
      {.outcome = fieldRefusal(unit::ConfigField::User, unit::ConfigProblem::DynamicUser),
       .message = "[red]错误: 运行用户的 UID 在 systemd 的动态用户范围 (61184–65519) "
                  "内，其单元停止后会被收回",
       .formStays = true,
       .listReads = 0},
  };
  for (const CheckedCase& c : cases) expectSaid(*this, c);
}

// An interrupted creation (with what it left for the next action to take back), a refused one
// that first put back the file a cut had kept, and a started one with its notes, each said in
// lines that can be read whole above the form.
TEST_F(UiTest, AnInterruptAPutBackFileAndTheNotesOfAStartAreSaidInLinesThatFitAboveTheForm) {
  using Kind = CreateKind;
  using Reason = CreateReason;
  const CheckedCase cases[] = {
      {.outcome = {.kind = Kind::Interrupted,
                   .done = {unit::CreationStep::Written, unit::CreationStep::Reloaded},
                   .previousKept = true},
       .message =
           "[red]"
           "创建已中断：单元文件已写入，未启用；原文件已保留，下次创建或删除这个单元时先恢复它",
       .formStays = true,
       .listReads = 1},
      {.outcome = {.kind = Kind::Interrupted,
                   .done = {unit::CreationStep::Written, unit::CreationStep::Enabled},
                   .previousKept = true,
                   .enableNoted = true},
       .message = "[red]创建已中断：单元文件已写入并已启用，未启动；原文件已保留，"
                  "下次创建或删除这个单元时先恢复它并撤销启用",
       .formStays = true,
       .listReads = 1},
      {.outcome = {.kind = Kind::Interrupted,
                   .done = {unit::CreationStep::Written, unit::CreationStep::Enabled},
                   .enableNoted = true},
       .message = "[red]创建已中断：单元文件已写入并已启用，未启动；启用尚未确认，"
                  "下次创建或删除这个单元时先撤销它",
       .formStays = true,
       .listReads = 1},
      {.outcome = {.kind = Kind::Started, .undidEnable = true},
       .message = "[green]成功创建并启动: web.service\n"
                  "[yellow]注意: 已先撤销上次中断的创建所做的启用",
       .formStays = false,
       .listReads = 1},
      {.outcome = {.kind = Kind::Refused,
                   .refusal = unit::CreateRefusal{Reason::DropInChanges,
                                                  {},
                                                  "/etc/systemd/system/web.service.d/override.conf",
                                                  "User"},
                   .restoredPrevious = true},
       .message = "[red]错误: /etc/systemd/system/web.service.d/override.conf 改了 User=；已撤回\n"
                  "[yellow]注意: 已先恢复上次中断的创建所替换的原文件",
       .formStays = true,
       .listReads = 0},
      {.outcome = {.kind = Kind::Started,
                   .notEnabled = "disabled",
                   .reloadApplied = {"ok7.service", "web7.service"},
                   .brokenByReload = {"web7.service"}},
       .message = "[green]成功创建并启动: web.service\n"
                  "[yellow]未启用 (disabled)，开机不会启动\n"
                  "[yellow]重新加载也使以下单元的改动生效: ok7.service web7.service\n"
                  "[red]重新加载后失效: web7.service",
       .formStays = false,
       .listReads = 1},
  };
  for (const CheckedCase& c : cases) expectSaid(*this, c);
}

TEST_F(UiTest, CancelClosesTheFormAndLeavesTheDetailsAlone) {
  start({"a.service"});
  settle();
  shown.clear();
  openFormForWeb();
  clickText("取消返回");

  EXPECT_EQ(pageNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(app().focus(), widgets().list.get());
  EXPECT_EQ(info(), shownDetails("details of a.service"));
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(systemd.created().empty());
}

// Escape does not close the form. It moves the focus back to the first field, and leaving is done
// with the cancel button.
TEST_F(UiTest, EscapeReturnsToTheFirstFieldAndKeepsTheInput) {
  start({});
  click(*widgets().btnAdd);
  fillField(2, "/bin/x");
  press(KeyCode::Escape);
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  EXPECT_EQ(form()->focusedElement(), 0);
  EXPECT_EQ(form()->field(2).text(), "/bin/x");
  // Typing shows that the first field really receives the keys, beyond what the focus index
  // reports.
  type("n");
  EXPECT_EQ(form()->field(0).text(), "n");
}

TEST_F(UiTest, APasteTooLongForAFieldIsCutAndSaysSo) {
  // The form takes the number from the line editor's default limit, so a change of that limit has
  // to be followed here.
  const std::string cutLine = "[red]错误: 粘贴的文本超过 4096 字节，多余部分已丢弃";
  start({});
  click(*widgets().btnAdd);
  fillField(0, "web");
  form()->setFocusedElement(2);
  // 5 bytes of "/bin/" and 40 more make 45, far below the limit.
  send(screen::Paste{"/bin/" + std::string(40, 'x')});  // fits: no word about it
  EXPECT_EQ(std::find(shown.begin(), shown.end(), cutLine), shown.end());
  // Empties the field, so that the limit is measured against the next paste alone.
  ctrl('u');

  // Two bytes of "中" lie within the limit, the third beyond it: the character goes whole.
  const std::string pasted = "/bin/x " + std::string(4087, 'x') + "中[red]rest\n";
  // "/bin/x " has 7 bytes and the run of x 4087, together 4094. The three bytes of the character
  // would be numbers 4095 to 4097, so a cut at exactly 4096 would split it and leave invalid
  // UTF-8. The field therefore ends at 4094, two bytes short of the limit.
  send(screen::Paste{pasted});
  EXPECT_EQ(info(), cutLine);
  EXPECT_EQ(form()->field(2).text(), pasted.substr(0, 4094));
  EXPECT_EQ(pageNames(), (std::vector<std::string>{"main", "form"}));
  EXPECT_EQ(app().focus(), form().get());

  // The cut is a warning and not a refusal: the shortened command can be submitted, and exactly
  // the text in the field reaches systemd.
  submitForm();
  ASSERT_EQ(systemd.created().size(), 1u);
  EXPECT_EQ(systemd.created()[0].Command, pasted.substr(0, 4094));
}

TEST_F(UiTest, FormLooksAsDesignedAt80x24) {
  sudoUser = "alice";
  start({"a.service"});
  click(*widgets().btnAdd);
  const screen::CellGrid& f = frame();
  // Box 60 x 13 at column 10, its bottom on the panes' bottom line, row 22: the nine rows of the
  // details pane above it are left to the messages. Title left-aligned after the corner.
  EXPECT_EQ(form()->boxRect(), (screen::Rect{10, 10, 60, 13}));
  EXPECT_EQ(f.at(10, 10).text, "╔");
  EXPECT_EQ(f.at(69, 22).text, "╝");
  EXPECT_EQ(locate(f, " 新建服务 ").x, 11);
  EXPECT_EQ(locate(f, " 新建服务 ").y, 10);

  struct Row {
    const char* label;
    int y;
    const char* text;
  };
  for (const Row& r : {Row{"服务名称", 12, ""}, Row{"描述", 14, "Tolvane Service"},
                       Row{"执行命令 (绝对路径)", 16, ""}, Row{"运行用户", 18, "alice"}}) {
    SCOPED_TRACE(r.label);
    const Found label = locate(f, r.label);
    EXPECT_EQ(label.x, 12);
    EXPECT_EQ(label.y, r.y);
    EXPECT_EQ(f.at(12, r.y).style.fg, palette::yellow);
    // Every field is a blue bar; the focused one (the first) is marked for terminals without
    // colours.
    EXPECT_EQ(f.at(32, r.y).style.bg, palette::blue);
    EXPECT_EQ((f.at(32, r.y).style.attrs & screen::attr::highlight) != 0, r.y == 12);
    if (*r.text != '\0') {
      EXPECT_EQ(locate(f, r.text).x, 32);
    }
  }
  EXPECT_EQ(locate(f, "提交创建").y, 20);
  EXPECT_EQ(locate(f, "取消返回").y, 20);
  // The main screen stays visible around the box.
  EXPECT_TRUE(locate(f, " 服务列表 (点击选择) ").found());
  EXPECT_TRUE(locate(f, "[ 退出程序 ]").found());
}

}  // namespace
}  // namespace ui_testing

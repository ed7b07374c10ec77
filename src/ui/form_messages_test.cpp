// Every refusal and failure the new-service form can show, rendered at 80x24 with the form open:
// the form covers the details pane from its fourth row, so each line must end above it.

#include <functional>
#include <set>
#include <utility>

#include "tui/text_view.h"
#include "ui_test_fixture.h"
#include "unit/systemctl.h"

namespace ui_testing {
namespace {

using Kind = unit::CreateOutcome::Kind;
using Reason = unit::CreateRefusal::Reason;
using Act = std::function<void(UiTest&)>;
using Edits = std::vector<std::pair<int, std::string>>;

/// The name typed into the form for a creation that the fake systemd ends.
constexpr const char* kName = "web-frontend";

/// Fills the fields (by index) and submits. Each text goes in as a paste, so that it may hold
/// any character.
Act submitting(Edits edits) {
  return [edits = std::move(edits)](UiTest& t) {
    for (const auto& [index, text] : edits) {
      t.form()->setFocusedElement(index);
      t.ctrl('u');
      t.send(screen::Paste{text});
    }
    t.submitForm();
  };
}

/// Submits a complete form whose creation ends with `outcome`.
Act creationEnding(unit::CreateOutcome outcome) {
  return [outcome = std::move(outcome)](UiTest& t) {
    t.systemd.setCreateOutcome(outcome);
    submitting({{0, kName}, {2, "/opt/web/run --port 8080"}})(t);
  };
}

Act refusedField(unit::ConfigField field, unit::ConfigProblem problem) {
  return creationEnding(
      {.kind = Kind::Refused, .refusal = unit::CreateRefusal{Reason::Field, {field, problem}, {}}});
}

Act refusedFor(Reason reason, std::string detail) {
  return creationEnding(
      {.kind = Kind::Refused, .refusal = unit::CreateRefusal{reason, {}, std::move(detail)}});
}

Act failing(Kind kind, std::string error) {
  return creationEnding({.kind = kind, .error = unit::Error{std::move(error)}});
}

/// A unit that did not keep running, as systemd describes it ("Key=Value" lines of
/// systemctl show).
Act notRunning(std::string_view properties) {
  return failing(Kind::NotRunning, unit::unitFailure(unit::parseProperties(properties)));
}

/// The rows of the details pane above the form.
int rowsAboveTheForm(UiTest& t) {
  return t.form()->boxRect().y - t.widgets().infoField->innerRect().y;
}

/// Whether `markup` in the details pane takes no more rows than lie above the form.
::testing::AssertionResult fitsAboveTheForm(UiTest& t, const std::string& markup) {
  const int width = t.widgets().infoField->innerRect().width;
  const auto lines = tui::TextView::wrap(markup, {}, width);
  if (static_cast<int>(lines.size()) > rowsAboveTheForm(t)) {
    return ::testing::AssertionFailure() << lines.size() << " rows of " << width << " cells, "
                                         << rowsAboveTheForm(t) << " above the form: " << markup;
  }
  return ::testing::AssertionSuccess();
}

/// Whether the details pane's text lies wholly in the rows of the pane above the form, as
/// drawn: each display line of the text on its row, from the pane's left edge.
::testing::AssertionResult readableAboveTheForm(UiTest& t) {
  const tui::TextView& pane = *t.widgets().infoField;
  const screen::Rect inner = pane.innerRect();
  if (::testing::AssertionResult fits = fitsAboveTheForm(t, pane.text()); !fits) {
    return fits << "\n" << t.frame().toString();
  }
  const auto lines = tui::TextView::wrap(pane.text(), {}, inner.width);
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string text;
    for (const tui::StyledRun& run : lines[i]) text += run.text;
    const Found at = locate(t.frame(), text, {inner.x, inner.y + i, inner.width, 1});
    if (!text.empty() && at.x != inner.x) {
      return ::testing::AssertionFailure() << "row " << i << " not shown: " << text << "\n"
                                           << t.frame().toString();
    }
  }
  return ::testing::AssertionSuccess();
}

struct MessageCase {
  const char* what;
  Act act;
};

// One row a text: a new refusal or outcome of a creation gets a row here.
TEST_F(UiTest, EveryRefusalAndFailureOfTheFormIsReadableAboveItAt80x24) {
  const MessageCase cases[] = {
      // The form's own checks.
      {"empty", submitting({})},
      {"name with a leading hyphen", submitting({{0, "-now"}, {2, "/x"}})},
      {"name with a pattern character", submitting({{0, "web*"}, {2, "/x"}})},
      {"name beginning with @", submitting({{0, "@foo"}, {2, "/x"}})},
      {"template name", submitting({{0, "x@"}, {2, "/x"}})},
      {"name too long", submitting({{0, std::string(248, 'a')}, {2, "/x"}})},
      {"description ending in a backslash", submitting({{0, "w"}, {1, "Web \\"}, {2, "/x"}})},
      {"command ending in a backslash", submitting({{0, "w"}, {2, "/bin/sleep 1000 \\"}})},
      {"user ending in a backslash", submitting({{0, "w"}, {2, "/x"}, {3, "root\\"}})},
      {"description with a non-character", submitting({{0, "w"}, {1, "a\uFDD0"}, {2, "/x"}})},
      {"description with an unknown specifier", submitting({{0, "w"}, {1, "a %K"}, {2, "/x"}})},
      {"argument with an unknown specifier", submitting({{0, "w"}, {2, "/x %K"}})},
      {"unclosed quote", submitting({{0, "w"}, {2, "\"/opt/a/run"}})},
      {"two commands", submitting({{0, "w"}, {2, "/x ; /y"}})},
      {"prefixes alone", submitting({{0, "w"}, {2, "-"}})},
      {"repeated prefix", submitting({{0, "w"}, {2, "--/x"}})},
      {"specifier in the program", submitting({{0, "w"}, {2, "/opt/%n/run"}})},
      {"escaped line feed in the program", submitting({{0, "w"}, {2, "/opt/a\\nb/run"}})},
      {"program naming a directory", submitting({{0, "w"}, {2, "/opt/"}})},
      {"relative program path", submitting({{0, "w"}, {2, "bin/api --port 80"}})},
      {"argument systemd cannot pass", submitting({{0, "w"}, {2, "/x \\uFDD0"}})},
      {"unknown escape", submitting({{0, "w"}, {2, "/opt/x/r\\x20un a.b \\q"}})},
      {"variable in the program", submitting({{0, "w"}, {2, "/opt/${APP}/run"}})},
      {"user with a colon", submitting({{0, "w"}, {2, "/x"}, {3, "a:b"}})},
      {"user with a specifier", submitting({{0, "w"}, {2, "/x"}, {3, "%u"}})},
      {"reserved UID", submitting({{0, "w"}, {2, "/x"}, {3, "65535"}})},
      {"user named ..", submitting({{0, "w"}, {2, "/x"}, {3, ".."}})},
      {"user that is a negative number", submitting({{0, "w"}, {2, "/x"}, {3, "-1"}})},
      {"working directory with a line feed",
       [](UiTest& t) {
         t.currentDirectory = "/tmp/a\nb";
         submitting({{0, "w"}, {2, "run"}})(t);
       }},
      {"working directory unknown",
       [](UiTest& t) {
         t.currentDirectory = std::nullopt;
         submitting({{0, "w"}, {2, "run"}})(t);
       }},
      {"working directory ending in a blank", submitting({{0, "w"}, {2, "\"/opt/a /run\""}})},
      {"paste cut at the field's limit",
       [](UiTest& t) {
         t.form()->setFocusedElement(2);
         t.send(screen::Paste{std::string(5000, 'x')});
       }},
      // What creating the unit ended with.
      {"unknown user", refusedField(unit::ConfigField::User, unit::ConfigProblem::UnknownUser)},
      {"name in use", refusedFor(Reason::NameInUse, "/lib/systemd/system/web-frontend.service")},
      {"alias in use", refusedFor(Reason::NameInUse, "nginx.service")},
      {"no systemctl",
       refusedFor(Reason::NoSystemctl, "exec: \"systemctl\": executable file not found in $PATH")},
      {"state unknown", refusedFor(Reason::StateUnknown, "systemctl show printed no unit")},
      {"systemd not answering", refusedFor(Reason::NoAnswer, "no answer within 3s")},
      {"hidden name", refusedField(unit::ConfigField::Name, unit::ConfigProblem::HiddenName)},
      {"user of the dynamic range",
       refusedField(unit::ConfigField::User, unit::ConfigProblem::DynamicUser)},
      {"appeared since the list was read", refusedFor(Reason::AppearedSinceListed, "")},
      {"changed since the list was read", refusedFor(Reason::ChangedSinceListed, "")},
      {"a running unit it conflicts with",
       refusedFor(Reason::ConflictsWithRunning, "systemd-timesyncd.service")},
      {"a drop-in changes a setting",
       [](UiTest& t) {
         unit::CreateRefusal refusal{Reason::DropInChanges, {},
                                     "/etc/systemd/system.control/web-frontend.service.d/"
                                     "50-User.conf"};
         refusal.setting = "WorkingDirectory";
         creationEnding({.kind = Kind::Refused, .refusal = refusal})(t);
       }},
      {"a drop-in leaves the unit unloadable",
       refusedFor(Reason::DropInChanges, "/run/systemd/system/web-frontend.service.d/second.conf")},
      {"write failed", failing(Kind::WriteFailed,
                               "open /etc/systemd/system/web-frontend.service: no space left on "
                               "device")},
      {"start failed", failing(Kind::StartFailed, "exit status 5")},
      {"program cannot be run",
       notRunning("ActiveState=failed\nSubState=failed\nResult=exit-code\nExecMainCode=1\n"
                  "ExecMainStatus=203\n")},
      {"working directory cannot be entered",
       notRunning("ActiveState=failed\nSubState=failed\nResult=exit-code\nExecMainCode=1\n"
                  "ExecMainStatus=200\n")},
      {"user unknown to systemd",
       notRunning("ActiveState=failed\nSubState=failed\nResult=exit-code\nExecMainCode=1\n"
                  "ExecMainStatus=217\n")},
      {"program's own failure",
       notRunning("ActiveState=activating\nSubState=auto-restart\nResult=exit-code\n"
                  "ExecMainCode=1\nExecMainStatus=1\n")},
      {"program's own exit status",
       notRunning("ActiveState=activating\nSubState=auto-restart\nResult=exit-code\n"
                  "ExecMainCode=1\nExecMainStatus=3\n")},
      {"program ended at once",
       notRunning("ActiveState=inactive\nSubState=dead\nResult=success\nExecMainCode=1\n"
                  "ExecMainStatus=0\n")},
      {"killed by a signal",
       notRunning("ActiveState=activating\nSubState=auto-restart\nResult=signal\n"
                  "ExecMainCode=2\nExecMainStatus=11\n")},
      {"core dumped",
       notRunning("ActiveState=failed\nSubState=failed\nResult=core-dump\nExecMainCode=3\n"
                  "ExecMainStatus=6\n")},
      {"start limit hit",
       notRunning("ActiveState=failed\nSubState=failed\nResult=start-limit-hit\nExecMainCode=0\n"
                  "ExecMainStatus=0\n")},
      {"restarted again and again",
       notRunning("ActiveState=active\nSubState=running\nResult=success\nExecMainCode=1\n"
                  "ExecMainStatus=1\nNRestarts=5\n")},
      {"working directory cannot be entered, restarted",
       notRunning("ActiveState=activating\nSubState=auto-restart\nResult=exit-code\n"
                  "ExecMainCode=1\nExecMainStatus=200\nNRestarts=12\n")},
      {"another of systemd's statuses, restarted",
       notRunning("ActiveState=activating\nSubState=auto-restart\nResult=exit-code\n"
                  "ExecMainCode=1\nExecMainStatus=227\nNRestarts=12\n")},
      {"never ended",
       notRunning("ActiveState=activating\nSubState=start\nResult=success\nExecMainCode=0\n"
                  "ExecMainStatus=0\n")},
      {"resources", notRunning("ActiveState=failed\nSubState=failed\nResult=resources\n")},
  };
  std::set<std::string> texts;
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    currentDirectory = "/home/admin";
    start({"a.service"});
    settle();
    click(*widgets().btnAdd);
    ASSERT_NE(form(), nullptr);
    const std::size_t before = shown.size();
    c.act(*this);
    ASSERT_NE(form(), nullptr) << "the form stays open";
    EXPECT_TRUE(info().starts_with("[red]")) << info();
    EXPECT_TRUE(readableAboveTheForm(*this)) << info();
    // So does every line shown meanwhile (the calls as they run).
    for (std::size_t i = before; i < shown.size(); ++i) {
      EXPECT_TRUE(fitsAboveTheForm(*this, shown[i]));
    }
    // Each case reaches a text of its own.
    EXPECT_TRUE(texts.insert(info()).second) << "shown before: " << info();
  }
}

}  // namespace
}  // namespace ui_testing

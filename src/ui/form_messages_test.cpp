// Every refusal and failure the new-service form can show, with the notes a creation adds,
// rendered with the form open: the form covers the details pane from its tenth row at 80x24, so
// each message must end above it.

#include <functional>
#include <set>
#include <utility>

#include "tui/text_view.h"
#include "ui_test_fixture.h"
#include "unit/unit_failure.h"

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
  return creationEnding(
      {.kind = Kind::NotRunning, .failure = unit::failureOf(unit::parseProperties(properties))});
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

/// The refusals of the form's own checks, one row a text: a new check gets a row here.
std::vector<MessageCase> formCheckMessages() {
  return {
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
  };
}

/// What creating the unit ended with, one row a text: a new refusal or outcome of a creation
/// gets a row here.
std::vector<MessageCase> creationMessages() {
  return {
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
         unit::CreateRefusal refusal{Reason::DropInChanges,
                                     {},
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
      {"a directory in the way", refusedFor(Reason::DirectoryInTheWay, "")},
      {"the reload failed", failing(Kind::ReloadFailed, "exit status 1")},
      {"the previous file could not be put back",
       failing(Kind::PutBackFailed,
               "rename /etc/systemd/system/.web-frontend.service.tolvane-old: read-only file "
               "system")},
      {"interrupted after the write", creationEnding({.kind = Kind::Interrupted,
                                                      .error = unit::Error{"interrupted", true},
                                                      .done = {unit::CreationStep::Written}})},
      {"interrupted after the enable, the previous file kept",
       creationEnding({.kind = Kind::Interrupted,
                       .error = unit::Error{"interrupted", true},
                       .done = {unit::CreationStep::Written, unit::CreationStep::Enabled},
                       .previousKept = true,
                       .enableNoted = true})},
  };
}

/// The ways a created unit did not keep running, as systemd describes them, one row each.
std::vector<MessageCase> notRunningMessages() {
  return {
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
}

/// Every refusal and failure of the form: its own checks, then what a creation ended with, then
/// how a created unit did not keep running.
std::vector<MessageCase> everyMessage() {
  std::vector<MessageCase> all = formCheckMessages();
  for (MessageCase& c : creationMessages()) all.push_back(std::move(c));
  for (MessageCase& c : notRunningMessages()) all.push_back(std::move(c));
  return all;
}

/// The notes a creation adds to its ending: the unit not enabled, the running units whose
/// changed files the reload applied, those it left unloadable.
struct Notes {
  bool notEnabled = false;
  bool reloadApplied = false;
  bool brokenByReload = false;
};

unit::CreateOutcome withNotes(unit::CreateOutcome outcome, Notes notes) {
  if (notes.notEnabled) outcome.notEnabled = "enabled-runtime";
  if (notes.reloadApplied) outcome.reloadApplied = {"app-ticker.service", "backup-nightly.timer"};
  if (notes.brokenByReload) outcome.brokenByReload = {"backup-nightly.timer"};
  return outcome;
}

/// The longest ending of each kind that keeps the form open, with every combination of notes.
std::vector<MessageCase> everyEndingWithItsNotes() {
  const unit::CreateOutcome endings[] = {
      {.kind = Kind::NotRunning,
       .failure = unit::failureOf(unit::parseProperties(
           "ActiveState=activating\nSubState=auto-restart\nResult=exit-code\nExecMainCode=1\n"
           "ExecMainStatus=227\nNRestarts=12\n"))},
      {.kind = Kind::NotRunning,
       .failure = unit::failureOf(unit::parseProperties(
           "ActiveState=failed\nSubState=failed\nResult=start-limit-hit\nExecMainCode=1\n"
           "ExecMainStatus=203\nNRestarts=5\n"))},
      {.kind = Kind::StartFailed,
       .error = unit::Error{"Job for web-frontend.service failed because the control process "
                            "exited with error code."}},
      {.kind = Kind::WriteFailed,
       .error =
           unit::Error{"open /etc/systemd/system/web-frontend.service: no space left on device"}},
      {.kind = Kind::Refused,
       .refusal = unit::CreateRefusal{Reason::DropInChanges,
                                      {},
                                      "/run/systemd/system/web-frontend.service.d/second.conf"}},
  };
  std::vector<MessageCase> cases;
  for (const unit::CreateOutcome& ending : endings) {
    for (int mask = 1; mask < 8; ++mask) {
      const Notes notes{.notEnabled = (mask & 1) != 0,
                        .reloadApplied = (mask & 2) != 0,
                        .brokenByReload = (mask & 4) != 0};
      cases.push_back({"ending with notes", creationEnding(withNotes(ending, notes))});
    }
  }
  return cases;
}

/// Whether every message of `cases` is readable above the open form in a terminal of `size`.
::testing::AssertionResult everyMessageReadable(UiTest& t, const std::vector<MessageCase>& cases,
                                                screen::Size size) {
  for (const MessageCase& c : cases) {
    t.currentDirectory = "/home/admin";
    t.start({"a.service"}, size);
    t.settle();
    t.click(*t.widgets().btnAdd);
    if (t.form() == nullptr) return ::testing::AssertionFailure() << "no form";
    c.act(t);
    if (::testing::AssertionResult readable = readableAboveTheForm(t); !readable) {
      return readable << " (" << c.what << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(UiTest, EveryRefusalAndFailureOfTheFormIsReadableAboveItAt80x24) {
  std::set<std::string> texts;
  for (const MessageCase& c : everyMessage()) {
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

TEST_F(UiTest, AFailureWithEveryCombinationOfItsNotesIsReadableAboveTheFormAt80x24) {
  const std::vector<MessageCase> cases = everyEndingWithItsNotes();
  std::set<std::string> texts;
  for (const MessageCase& c : cases) {
    currentDirectory = "/home/admin";
    start({"a.service"});
    settle();
    click(*widgets().btnAdd);
    c.act(*this);
    ASSERT_NE(form(), nullptr) << "the form stays open";
    EXPECT_TRUE(readableAboveTheForm(*this)) << info();
    EXPECT_TRUE(texts.insert(info()).second) << "shown before: " << info();
  }
  EXPECT_EQ(texts.size(), cases.size());
}

// The README names the size from which on every message is whole.
TEST_F(UiTest, EveryMessageIsWholeAboveTheFormFrom80x23On) {
  std::vector<MessageCase> all = everyMessage();
  for (MessageCase& c : everyEndingWithItsNotes()) all.push_back(std::move(c));
  for (const screen::Size size : {screen::Size{80, 23}, screen::Size{81, 23}, screen::Size{80, 24},
                                  screen::Size{100, 30}, screen::Size{160, 50}}) {
    EXPECT_TRUE(everyMessageReadable(*this, all, size)) << size.width << "x" << size.height;
  }
  // One row fewer, and a message is cut at the form's edge.
  EXPECT_FALSE(everyMessageReadable(*this, all, {80, 22}));
}

}  // namespace
}  // namespace ui_testing

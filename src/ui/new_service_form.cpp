#include "ui/new_service_form.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tui/markup.h"
#include "ui/failure_text.h"
#include "unit/creation.h"
#include "unit/paths.h"
#include "unit/rules.h"
#include "unit/shown_name.h"

namespace ui {
namespace {

/// The red line for a name that cannot be a service started by its name (it already ends in
/// ".service").
std::string nameRefusalText(const std::string& name) {
  using Problem = unit::ServiceNameProblem;
  // systemctl must never read the name as an option.
  if (name.starts_with('-')) {
    return "[red]错误: 服务名称不能以 \"-\" 开头 (systemctl 会把它当作选项)";
  }
  switch (unit::serviceNameProblem(name).value_or(Problem::InvalidCharacter)) {
    case Problem::NoSuffix:
    case Problem::InvalidCharacter:
      break;
    case Problem::TooLong:
      return "[red]错误: 服务名称加上 .service 不能超过 255 字节";
    case Problem::NoPrefix:
      return "[red]错误: 服务名称不能以 \"@\" 开头，也不能只有 .service";
    case Problem::Template:
      return "[red]错误: 服务名称的 \"@\" 与 .service 之间不能为空 (那是模板，不能启动)";
  }
  return "[red]错误: 服务名称只能由英文字母、数字和 : - _ . \\ @ 组成";
}

/// The red line for a user that systemd does not accept.
std::string userRefusalText(const std::string& user) {
  using Problem = unit::UserValueProblem;
  const std::optional<Problem> problem = unit::userValueProblem(unit::unitFileValue(user));
  if (!problem) return "[red]错误: 运行用户不是 systemd 接受的用户名或 UID";
  switch (*problem) {
    case Problem::Specifier:
      return "[red]错误: 运行用户中不能有 % (systemd 会把它当作说明符)";
    case Problem::InvalidUid:
      return "[red]错误: 运行用户的 UID 无效 (0 到 4294967294，不以 0 开头，不能是 65535)";
    case Problem::Unprintable:
      return "[red]错误: 运行用户含有控制字符或非字符 (如 U+FDD0)";
    case Problem::Separator:
      return "[red]错误: 运行用户中不能有 \":\" 或 \"/\"";
    case Problem::NegativeNumber:
      return "[red]错误: 运行用户不能是负数";
    case Problem::DotName:
      return "[red]错误: 运行用户不能是 \".\" 或 \"..\"";
  }
  return "[red]错误: 运行用户不是 systemd 接受的用户名或 UID";
}

/// The red line for a working directory (that of the program) that the file cannot carry.
std::string directoryRefusalText(const std::string& directory) {
  if (!directory.starts_with('/')) {
    return "[red]错误: 无法确定工作目录: 程序不是绝对路径，而本程序的当前目录已不存在";
  }
  using Problem = unit::LineValueProblem;
  switch (unit::lineValueProblem(directory).value_or(Problem::Unprintable)) {
    case Problem::Unprintable:
      break;
    case Problem::EndsInBackslash:
      return "[red]错误: 工作目录 (程序所在的目录) 不能以反斜杠结尾";
    case Problem::BlankAtEnd:
      return "[red]错误: 工作目录 (程序所在的目录) 不能以空格开头或结尾";
  }
  return "[red]错误: 工作目录 (程序所在的目录) 含有控制字符或非字符";
}

/// The red line for a field of `conf` that the unit file could not carry as typed.
std::string refusalText(const unit::ConfigRefusal& refusal, const unit::ServiceConfig& conf) {
  const char* field = "";
  switch (refusal.field) {
    case unit::ConfigField::Name:
      field = "服务名称";
      break;
    case unit::ConfigField::Description:
      field = "描述";
      break;
    case unit::ConfigField::Command:
      field = "执行命令";
      break;
    case unit::ConfigField::User:
      field = "运行用户";
      break;
    case unit::ConfigField::WorkingDirectory:
      field = "工作目录";
      break;
  }
  switch (refusal.problem) {
    case unit::ConfigProblem::EndsInBackslash:
      return std::string("[red]错误: ") + field +
             "不能以反斜杠 \\ 结尾 (systemd 会把单元文件的下一行接到这一行后面)";
    case unit::ConfigProblem::UnsafeText:
      return std::string("[red]错误: ") + field +
             "含有控制字符或非字符 (如 U+FDD0)，systemd 会忽略这一行";
    case unit::ConfigProblem::UnknownSpecifier:
      return std::string("[red]错误: ") + field +
             "中的 % 后面不是 systemd 认识的说明符 (百分号本身请写成 %%)";
    case unit::ConfigProblem::UnbalancedQuote:
      return "[red]错误: 执行命令中有未闭合的引号 (systemd 会忽略这条命令)";
    case unit::ConfigProblem::SeveralCommands:
      return "[red]错误: 执行命令中单独的 ; 会分出第二条命令，简单服务只能有一条 (参数 ; 请写成 "
             "\\;)";
    case unit::ConfigProblem::NoProgram:
      return "[red]错误: 执行命令中没有程序 (只有前缀，或 @ 后面缺少作为第 0 个参数的词)";
    case unit::ConfigProblem::UnknownPrefix:
      return "[red]错误: 执行命令的程序以 systemd 不接受的前缀开头 (前缀 - @ : + ! !! "
             "各只能用一次，+ 与 ! 不能同用，| 不能用)";
    case unit::ConfigProblem::SpecifierInProgram:
      return "[red]错误: 执行命令的程序路径中不能有 % 说明符 (百分号本身请写成 %%)";
    case unit::ConfigProblem::UnsafeProgram:
      return "[red]错误: 执行命令的程序路径按 systemd 的转义规则解读后含有控制字符、引号或反斜杠，"
             "或不是 UTF-8，systemd 不会运行它";
    case unit::ConfigProblem::UnknownUser:
      return "[red]错误: 运行用户在本机不存在 (systemd 无法以这个用户启动服务)";
    case unit::ConfigProblem::DynamicUser:
      return "[red]错误: 运行用户的 UID 在 systemd 的动态用户范围 (61184–65519) 内，"
             "其单元停止后会被收回";
    case unit::ConfigProblem::HiddenName:
      return "[red]错误: 服务名称不能以 \".\" 开头 (systemctl enable 会跳过它，开机后不会启动)";
    case unit::ConfigProblem::DirectoryProgram:
      return "[red]错误: 执行命令的程序路径以 / 结尾，是一个目录";
    case unit::ConfigProblem::InvalidProgramPath:
      return "[red]错误: 执行命令的程序必须是绝对路径，或不含 / 的程序名";
    case unit::ConfigProblem::UnknownEscape:
      return "[red]错误: 执行命令中的反斜杠后面不是 systemd 认识的转义序列 (如 \\q、\\ 加空格；"
             "反斜杠本身请写成 \\\\，空格请用引号或 \\s)";
    case unit::ConfigProblem::VariableInProgram:
      return "[red]错误: 执行命令的程序路径中不能有 ${ 或 $$，也不能以 $ 开头 (systemd 会替换第 0 "
             "个参数中的变量，而不替换程序路径)";
    case unit::ConfigProblem::UnsafeArgument:
      return "[red]错误: 执行命令的参数按 systemd 的转义规则解读后不是有效的 UTF-8 (如 "
             "\\uFDD0)，systemd 无法传递它";
    case unit::ConfigProblem::InvalidUser:
      return userRefusalText(conf.User);
    case unit::ConfigProblem::UnsafeDirectory:
      return directoryRefusalText(conf.WorkingDirectory);
  }
  return "[red]错误: 无法原样写入单元文件";
}

/// The red line of a refusal: nothing was changed.
std::string refusalText(const unit::CreateRefusal& refusal, const unit::ServiceConfig& conf) {
  using Reason = unit::CreateRefusal::Reason;
  const std::string detail = tui::escapeMarkup(refusal.detail);
  const std::string shownDetail = tui::escapeMarkup(unit::shownName(refusal.detail));
  switch (refusal.reason) {
    case Reason::Field:
      return refusalText(refusal.field, conf);
    case Reason::NameInUse:
      return "[red]错误: 这个名称已被 systemd 的单元占用 (" + shownDetail +
             ")，新文件会取代它；未做任何更改";
    case Reason::NoSystemctl:
      return "[red]创建失败: 无法运行 systemctl (" + detail + ")；未做任何更改";
    case Reason::StateUnknown:
      return "[red]创建失败: 无法向 systemd 查询这个名称 (" + detail + ")；未做任何更改";
    case Reason::NoAnswer:
      return "[red]创建失败: systemd 没有响应 (" + detail + ")；未做任何更改";
    case Reason::DirectoryInTheWay:
      return "[red]错误: 单元目录中已有同名的目录，无法写入单元文件；未做任何更改";
    case Reason::AppearedSinceListed:
      return "[red]错误: 这个单元文件是列表读取之后才出现的，未覆盖；列表已重新读取";
    case Reason::ChangedSinceListed:
      return "[red]错误: 这个单元文件在列表读取之后被改动过，未覆盖；列表已重新读取";
    case Reason::ConflictsWithRunning:
      return "[red]错误: 启动它会停止正在运行的 " + shownDetail + " (Conflicts=)；未做任何更改";
    case Reason::AnotherSessionActing:
      return "[red]错误: 另一个会话正在创建或删除单元，请稍后再试；未做任何更改";
    case Reason::DropInChanges:
      if (refusal.setting.empty()) {
        return "[red]错误: " + shownDetail + " 使单元无法加载；已撤回";
      }
      return "[red]错误: " + shownDetail + " 改了 " + tui::escapeMarkup(refusal.setting) +
             "=；已撤回";
  }
  return "[red]创建失败";
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += " ";
    text += tui::escapeMarkup(unit::shownName(name));
  }
  return text;
}

/// The lines that follow the outcome: whether the unit is enabled, what else the reload did.
std::string notesText(const unit::CreateOutcome& outcome) {
  std::string text;
  if (outcome.restoredPrevious) {
    text += "\n[yellow]注意: 已先恢复上次中断的创建所替换的原文件";
  }
  if (outcome.undidEnable) text += "\n[yellow]注意: 已先撤销上次中断的创建所做的启用";
  if (!outcome.notEnabled.empty()) {
    text += "\n[yellow]未启用 (" + tui::escapeMarkup(outcome.notEnabled) + ")，开机不会启动";
  }
  if (!outcome.reloadApplied.empty()) {
    text += "\n[yellow]重新加载也使以下单元的改动生效: " + joinedNames(outcome.reloadApplied);
  }
  if (!outcome.brokenByReload.empty()) {
    text += "\n[red]重新加载后失效: " + joinedNames(outcome.brokenByReload);
  }
  return text;
}

/// What an interrupted creation had done, as the user reads it.
std::string doneText(const std::vector<unit::CreationStep>& done) {
  using Step = unit::CreationStep;
  const auto has = [&done](Step step) {
    return std::find(done.begin(), done.end(), step) != done.end();
  };
  if (has(Step::PutBack)) return "：已恢复原来的文件";
  if (has(Step::Started)) return "：单元文件已写入、已启用并已启动";
  if (has(Step::Enabled)) return "：单元文件已写入并已启用，未启动";
  if (has(Step::Written)) return "：单元文件已写入，未启用";
  return " (未做任何更改)";
}

/// What an interrupted creation left for the next action on the unit to take back: the previous
/// entry kept, the links of an enable whose file was not yet accepted.
std::string keptText(const unit::CreateOutcome& outcome) {
  if (outcome.previousKept && outcome.enableNoted) {
    return "；原文件已保留，下次创建或删除这个单元时先恢复它并撤销启用";
  }
  if (outcome.previousKept) return "；原文件已保留，下次创建或删除这个单元时先恢复它";
  if (outcome.enableNoted) return "；启用尚未确认，下次创建或删除这个单元时先撤销它";
  return "";
}

/// The line that says what a creation did, and the lines of what it noted besides.
std::string outcomeText(const unit::CreateOutcome& outcome, const unit::ServiceConfig& conf) {
  using Kind = unit::CreateOutcome::Kind;
  const std::string shownName = tui::escapeMarkup(unit::shownName(conf.Name));
  const std::string error = outcome.error ? tui::escapeMarkup(outcome.error->text) : "";
  const std::string notes = notesText(outcome);
  switch (outcome.kind) {
    case Kind::Started:
      return "[green]成功创建并启动: " + shownName + notes;
    case Kind::Restarted:
      return "[green]成功更新并重启 (新的定义已生效): " + shownName + notes;
    case Kind::Refused:
      return refusalText(*outcome.refusal, conf) + notes;
    case Kind::WriteFailed:
    case Kind::StartFailed:
      return "[red]创建失败: " + error + notes;
    case Kind::NotRunning:
      return "[red]创建失败: 服务没有保持运行: " +
             (outcome.failure ? tui::escapeMarkup(failureText(*outcome.failure)) : error) +
             (outcome.notEnabled.empty() ? "；单元已写入并启用" : "；单元已写入") + notes;
    case Kind::ReloadFailed:
      return "[red]创建失败: systemd 未能重新加载 (" + error + ")；已恢复原来的文件" + notes;
    case Kind::PutBackFailed:
      return "[red]创建失败: 无法恢复原来的文件 (" + error + ")；新文件仍在，systemd 已加载它" +
             notes;
    case Kind::Interrupted:
      return "[red]创建已中断" + doneText(outcome.done) + keptText(outcome) + notes;
  }
  return "[red]创建失败";
}

}  // namespace

NewServiceForm::NewServiceForm(OverlayHost& host, unit::Systemd& systemd,
                               const Environment& environment)
    : host_(host), systemd_(systemd), environment_(environment) {
  std::string defaultUser = environment_.sudoUser ? environment_.sudoUser() : std::string();
  if (defaultUser.empty()) defaultUser = "root";

  auto form = std::make_shared<tui::Form>();
  form_ = form;
  form->setBorder(true);
  form->setTitle(" 新建服务 ");
  form->setTitleAlign(tui::Align::Left);
  form->setBackground(screen::palette::black);
  // Low on the screen, so that a message with its notes shows whole in the details pane above.
  form->setBoxSize({60, 13});
  form->setBoxRowsBelow(1);
  form->setColors(tui::Form::Colors{
      .label = {screen::palette::yellow, screen::palette::black, 0, {}},
      .field = {screen::palette::white, screen::palette::blue, 0, {}},
      .fieldFocused = {screen::palette::white, screen::palette::blue, screen::attr::highlight, {}},
      .fieldSelected = {screen::palette::black, screen::palette::white, 0, {}},
      .button = {screen::palette::white, screen::palette::blue, 0, {}},
      .buttonFocused = {screen::palette::blue, screen::palette::white, 0, {}},
  });

  struct FieldSpec {
    const char* label;
    int width;
    std::string initial;
    std::string unit::ServiceConfig::*target;
  };
  const FieldSpec fields[] = {
      {"服务名称", 20, "", &unit::ServiceConfig::Name},
      {"描述", 20, "Tolvane Service", &unit::ServiceConfig::Description},
      {"执行命令 (绝对路径)", 40, "", &unit::ServiceConfig::Command},
      {"运行用户", 20, defaultUser, &unit::ServiceConfig::User},
  };
  // The form reports each initial text once as if typed, so an untouched field submits it.
  for (const FieldSpec& field : fields) {
    form->addInputField(
        field.label, field.initial, field.width,
        [this, target = field.target](const std::string& text) { formData_.*target = text; });
  }
  // A paste cut to the field's size says so, or the user would submit half a command unawares.
  form->setCutFunc([this](int) {
    host_.showMessage("[red]错误: 粘贴的文本超过 " +
                      std::to_string(tui::LineEditor::Limits{}.maxBytes) + " 字节，多余部分已丢弃");
  });
  form->addButton("提交创建", [this] { submit(); });
  form->addButton("取消返回", [this] { host_.closeOverlay(); });
  form->setFocusedElement(0);
}

void NewServiceForm::submit() {
  unit::ServiceConfig& formData = formData_;
  if (formData.Name.empty() || formData.Command.empty()) {
    host_.showMessage("[red]错误: 名称和命令不能为空");
    return;
  }
  // systemd reads the command's program with its quotes and C escapes: the service starts in
  // the directory that program lies in, and every line must read back as typed.
  formData.WorkingDirectory = unit::workingDirectoryFor(
      formData.Command,
      environment_.currentDirectory ? environment_.currentDirectory() : std::nullopt);
  if (const auto refusal = unit::checkServiceConfig(formData)) {
    host_.showMessage(refusalText(*refusal, formData));
    return;
  }
  // The file must lie directly in the unit directory, systemctl must never read the name as
  // an option, nor as a pattern that matches other units.
  std::string name = formData.Name;
  if (!name.ends_with(unit::serviceSuffix)) name += unit::serviceSuffix;
  if (name.starts_with('-') || !unit::isStartableServiceName(name)) {
    host_.showMessage(nameRefusalText(name));
    return;
  }
  formData.Name = name;

  std::optional<unit::CreateOutcome> outcome;
  if (!host_.runWithProgress(
          [&](process::CallWatcher& watcher) { outcome = systemd_.create(formData, &watcher); })) {
    return;
  }
  host_.showMessage(outcomeText(*outcome, formData));
  using Kind = unit::CreateOutcome::Kind;
  using Reason = unit::CreateRefusal::Reason;
  const bool notes = !outcome->notEnabled.empty() || !outcome->reloadApplied.empty() ||
                     !outcome->brokenByReload.empty() || outcome->restoredPrevious ||
                     outcome->undidEnable;
  switch (outcome->kind) {
    case Kind::Started:
    case Kind::Restarted:
      // Notes stay in the pane; a plain success gives way to the first entry's details.
      host_.refreshList(!notes);
      host_.closeOverlay();
      return;
    case Kind::StartFailed:
    case Kind::NotRunning:
      // The unit is written and enabled: it is listed below the form, which stays open under
      // its message so that the fields can be corrected.
      host_.refreshListKeepingCurrent();
      return;
    case Kind::Refused:
      // The list showed another folder than the one there now: it is read again, so that the
      // user sees what a resubmission would overwrite.
      if (outcome->refusal->reason == Reason::AppearedSinceListed ||
          outcome->refusal->reason == Reason::ChangedSinceListed) {
        host_.refreshListKeepingCurrent();
      }
      return;
    case Kind::WriteFailed:
    case Kind::ReloadFailed:
      // Nothing was written, or the previous entry is back.
      return;
    case Kind::PutBackFailed:
    case Kind::Interrupted:
      // The unit folder may hold the new file: the list shows what is there.
      host_.refreshListKeepingCurrent();
      return;
  }
}

}  // namespace ui

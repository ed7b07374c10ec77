#include "ui/delete_dialog.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/markup.h"
#include "unit/shown_name.h"
#include "unit/systemctl.h"

namespace ui {
namespace {

constexpr const char* kConfirmDelete = "确定删除";
constexpr const char* kCancelDelete = "手滑了";

/// `names` as the user reads them: the first two, and how many more there are.
std::string unitNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < 2; ++i) {
    text += (i == 0 ? "" : ", ") + tui::escapeMarkup(unit::shownName(names[i]));
  }
  if (names.size() > 2) text += " 等 " + std::to_string(names.size()) + " 个";
  return text;
}

/// What the user reads of a removal that was refused before anything was done.
std::string refusalText(const unit::RemoveRefusal& refusal) {
  const std::string detail = tui::escapeMarkup(refusal.detail);
  const std::string untouched = " (服务未做任何改动)";
  using Reason = unit::RemoveRefusal::Reason;
  switch (refusal.reason) {
    case Reason::NotRemovable:
    case Reason::NoSystemctl:
      return "[red]删除失败: " + detail + untouched;
    case Reason::NotAnswering:
      return "[red]删除失败: systemd 没有应答 (" + detail + ")" + untouched;
    case Reason::StateUnknown:
      return "[red]删除失败: 无法向 systemd 查询该单元: " + detail + untouched;
    case Reason::StartedByOthers:
      return "[red]删除失败: 这些单元会再次启动它，请先停用: " + unitNames(refusal.units) +
             untouched;
    case Reason::NeededByOthers:
      return "[red]删除失败: 这些单元依赖它，停止会波及它们: " + unitNames(refusal.units) +
             untouched;
    case Reason::RefusesStop:
      return "[red]删除失败: 拒绝手动停止 (RefuseManualStop): " + unitNames(refusal.units) +
             untouched;
    case Reason::PartStays:
      return "[red]删除失败: " + detail + untouched;
    case Reason::ToolInside:
      return "[red]删除失败: 本工具运行在该服务的控制组中，停止它会中止本工具" + untouched;
    case Reason::AnotherSessionActing:
      return "[red]删除失败: 另一个会话正在创建或删除单元，请稍后再试" + untouched;
    case Reason::DisablesOthers:
      return "[red]删除失败: 停用它会一并停用这些单元 (Also=): " + unitNames(refusal.units) +
             untouched;
    case Reason::MaskedBelow:
      return "[red]删除失败: 它在 " + tui::escapeMarkup(unit::shownName(refusal.detail)) +
             " 被屏蔽，删除后 systemd 会屏蔽仍在运行的它；请先解除屏蔽" + untouched;
  }
  return "[red]删除失败" + untouched;
}

/// systemd's state words as the user reads them.
std::string fileStateText(const std::string& state) {
  if (state == "enabled" || state == "enabled-runtime") return "已启用";
  if (state == "disabled") return "未启用";
  if (state == "static") return "静态";
  return tui::escapeMarkup(state);
}
std::string activeStateText(const std::string& state) {
  if (state == "active") return "运行中";
  if (state == "inactive") return "未运行";
  if (state == "failed") return "已失败";
  return tui::escapeMarkup(state);
}

/// The unit that answers to the name once the entry over it is gone, and its state.
std::string uncoveredText(const unit::RemoveOutcome& outcome) {
  const std::string file =
      tui::escapeMarkup(unit::shownName(unit::property(outcome.answering, "FragmentPath")));
  const std::string fileState = unit::property(outcome.answering, "UnitFileState");
  const std::string active = unit::property(outcome.answering, "ActiveState");
  if (!outcome.activeBefore.empty() && active != outcome.activeBefore) {
    return "[red]已删除覆盖文件，但 " + file + " 现为" + activeStateText(active) + " (删除前为" +
           activeStateText(outcome.activeBefore) + ")";
  }
  std::string state = fileStateText(fileState);
  if (!active.empty()) {
    state += "，";
    // An enabled unit that is not running starts at the next boot.
    state += active == "inactive" && fileState.starts_with("enabled") ? "下次启动时运行"
                                                                      : activeStateText(active);
  }
  return std::string(outcome.unmasked ? "[green]已解除屏蔽" : "[green]已删除覆盖文件") + ": 现由 " +
         file + " 提供 (" + state + ")";
}

/// The steps of a deletion that ran, as the user reads them ("停止 web.service、禁用").
std::string doneText(const std::vector<unit::RemovalStep>& done) {
  using Step = unit::RemovalStep::Kind;
  std::string text;
  for (const unit::RemovalStep& step : done) {
    std::string words;
    switch (step.kind) {
      case Step::Stop:
        words = "停止 " + tui::escapeMarkup(unit::shownName(step.target));
        break;
      case Step::Disable:
        words = "禁用";
        break;
      case Step::Forget:
        continue;
      case Step::RemoveFolder:
        words = "删除附加配置";
        break;
      case Step::RemoveEntry:
        words = "删除单元文件";
        break;
      case Step::Reload:
        words = "重新加载";
        break;
    }
    if (text.find(words) != std::string::npos) continue;
    text += (text.empty() ? "" : "、") + words;
  }
  return text;
}

/// The lines after the outcome: a previous file an interrupted creation had kept, put back
/// first; what else the deletion's reload did.
std::string reloadNotes(const unit::RemoveOutcome& outcome) {
  std::string text;
  if (outcome.restoredPrevious) text += "\n[yellow]注意: 已先恢复上次中断的创建所替换的原文件";
  if (outcome.undidEnable) text += "\n[yellow]注意: 已先撤销上次中断的创建所做的启用";
  if (!outcome.reloadApplied.empty()) {
    text +=
        "\n[yellow]重新加载同时使这些单元在磁盘上的改动生效: " + unitNames(outcome.reloadApplied);
  }
  if (!outcome.brokenByReload.empty()) {
    text +=
        "\n[red]重新加载后无法加载 (bad-setting 或 error): " + unitNames(outcome.brokenByReload);
  }
  return text;
}

/// What remains of a unit whose every step ran.
std::string leftBehindText(const unit::RemoveOutcome& outcome, const std::string& serviceName) {
  const std::string name = tui::escapeMarkup(unit::shownName(serviceName));
  if (!outcome.remaining.empty()) {
    return "[red]单元文件已删除，但 systemd 中 " + name + " 仍为 " +
           tui::escapeMarkup(outcome.remaining);
  }
  std::string text = "[red]服务已删除，但其控制组中仍有进程:";
  for (std::size_t i = 0; i < outcome.leftProcesses.size() && i < 3; ++i) {
    const unit::LeftProcess& process = outcome.leftProcesses[i];
    text += " " + std::to_string(process.pid) + " (" +
            tui::escapeMarkup(unit::shownName(process.command)) + ")";
  }
  if (outcome.leftProcesses.size() > 3) {
    text += " 等 " + std::to_string(outcome.leftProcesses.size()) + " 个";
  }
  return text;
}

}  // namespace

DeleteDialog::DeleteDialog(OverlayHost& host, unit::Systemd& systemd, std::string serviceName)
    : host_(host), systemd_(systemd), serviceName_(std::move(serviceName)) {
  auto modal = std::make_shared<tui::Modal>();
  modal->setBorder(true);
  modal->setBackground(screen::palette::blue);
  modal->setText("危险操作！\n\n确定要停止并【永久删除】服务吗？\n" +
                 tui::escapeMarkup(unit::shownName(serviceName_)));
  modal->addButtons({kConfirmDelete, kCancelDelete});
  // The callback holds a bare `this` while widget() shares ownership of the modal, so this object
  // must still exist whenever the modal answers.
  modal->setDoneFunc([this](int, const std::string& buttonLabel) { answer(buttonLabel); });
  modal->setFocusedButton(0);
  modal_ = modal;
}

void DeleteDialog::answer(const std::string& buttonLabel) {
  const std::string& serviceName = serviceName_;
  // The label alone decides, never the button's index (Escape answers with an empty label).
  if (buttonLabel == kConfirmDelete) {
    std::optional<unit::RemoveOutcome> outcome;
    if (!host_.runWithProgress([&](process::CallWatcher& watcher) {
          outcome = systemd_.remove(serviceName, &watcher);
        })) {
      return;
    }
    const std::string error = outcome->error ? tui::escapeMarkup(outcome->error->text) : "";
    const std::string notes = reloadNotes(*outcome);
    using Kind = unit::RemoveOutcome::Kind;
    switch (outcome->kind) {
      case Kind::Removed: {
        std::string text = "[green]服务已删除: " + tui::escapeMarkup(unit::shownName(serviceName));
        if (!outcome->stoppedInstances.empty()) {
          text += " (已停止它的实例:";
          for (const std::string& instance : outcome->stoppedInstances) {
            text += " " + tui::escapeMarkup(unit::shownName(instance));
          }
          text += ")";
        }
        host_.showMessage(text + notes);
        // Notes stay in the pane; a plain deletion gives way to the first entry's details.
        host_.refreshList(notes.empty());
        break;
      }
      case Kind::NotStopped:
        // The file is gone, so the entry goes; but the unit may still run. The message stays
        // until the user moves on: the rebuilt list starts no query of its own.
        host_.showMessage("[red]服务文件已删除，但服务未能停止，可能仍在运行: " + error + notes);
        host_.refreshList(false);
        break;
      case Kind::Refused:
        host_.showMessage((outcome->refusal ? refusalText(*outcome->refusal)
                                            : "[red]删除失败: " + error + " (服务未做任何改动)") +
                          notes);
        break;
      case Kind::RemoveFailed:
        host_.showMessage(
            "[red]删除失败: " + error +
            (outcome->stoppedAndDisabled ? " (服务已停止并禁用，单元文件仍在原处)" : "") + notes);
        break;
      case Kind::ReloadFailed:
        host_.showMessage("[red]删除失败: " + error +
                          " (单元文件已删除，但 systemd 未能重新加载配置)" + notes);
        break;
      // News the user must read: the rebuilt list starts no query that would replace it.
      case Kind::Uncovered:
        host_.showMessage(uncoveredText(*outcome) + notes);
        host_.refreshList(false);
        break;
      case Kind::LeftBehind:
        host_.showMessage(leftBehindText(*outcome, serviceName) + notes);
        host_.refreshList(false);
        break;
      case Kind::NotAskedAfter:
        host_.showMessage("[yellow]服务已删除，但之后无法向 systemd 查询它的状态: " + error +
                          notes);
        host_.refreshList(false);
        break;
      case Kind::Interrupted:
        host_.showMessage((outcome->done.empty()
                               ? std::string("[red]删除已中断 (服务未做任何改动)")
                               : "[red]删除已中断，已完成: " + doneText(outcome->done)) +
                          notes);
        host_.refreshList(false);
        break;
    }
  } else {
    host_.showMessage("[yellow]取消删除操作");
  }
  host_.closeOverlay();
}

}  // namespace ui

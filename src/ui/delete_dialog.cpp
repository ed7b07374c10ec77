#include "ui/delete_dialog.h"

#include <optional>
#include <string>
#include <utility>

#include "tui/markup.h"
#include "unit/shown_name.h"

namespace ui {
namespace {

constexpr const char* kConfirmDelete = "确定删除";
constexpr const char* kCancelDelete = "手滑了";

/// What the user reads of a removal that was refused before anything was done.
std::string refusalText(const unit::RemoveRefusal& refusal) {
  const std::string detail = tui::escapeMarkup(refusal.detail);
  using Reason = unit::RemoveRefusal::Reason;
  switch (refusal.reason) {
    case Reason::NotRemovable:
      return "[red]删除失败: " + detail + " (服务未做任何改动)";
    case Reason::NoSystemctl:
      return "[red]删除失败: " + detail + " (服务未做任何改动)";
  }
  return "[red]删除失败 (服务未做任何改动)";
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
  modal->setDoneFunc([this](int, const std::string& buttonLabel) { answer(buttonLabel); });
  modal->setFocusedButton(0);
  modal_ = modal;
}

void DeleteDialog::answer(const std::string& buttonLabel) {
  const std::string& serviceName = serviceName_;
  // The label alone decides, never the button's index (Escape answers with an empty label).
  if (buttonLabel == kConfirmDelete) {
    std::optional<unit::RemoveOutcome> outcome;
    if (!host_.runWithProgress([&](unit::CallWatcher& watcher) {
          outcome = systemd_.remove(serviceName, &watcher);
        })) {
      return;
    }
    const std::string error = outcome->error ? tui::escapeMarkup(outcome->error->text) : "";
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
        host_.showMessage(text);
        host_.refreshList(true);
        break;
      }
      case Kind::NotStopped:
        // The file is gone, so the entry goes; but the unit may still run. The message stays
        // until the user moves on: the rebuilt list starts no query of its own.
        host_.showMessage("[red]服务文件已删除，但服务未能停止，可能仍在运行: " + error);
        host_.refreshList(false);
        break;
      case Kind::Refused:
        host_.showMessage(outcome->refusal ? refusalText(*outcome->refusal)
                                           : "[red]删除失败: " + error + " (服务未做任何改动)");
        break;
      case Kind::RemoveFailed:
        host_.showMessage(
            "[red]删除失败: " + error +
            (outcome->stoppedAndDisabled ? " (服务已停止并禁用，单元文件仍在原处)" : ""));
        break;
      case Kind::ReloadFailed:
        host_.showMessage("[red]删除失败: " + error +
                          " (单元文件已删除，但 systemd 未能重新加载配置)");
        break;
    }
  } else {
    host_.showMessage("[yellow]取消删除操作");
  }
  host_.closeOverlay();
}

}  // namespace ui

// The delete confirmation: laid over the main screen as page "modal"; confirming it removes
// the unit.
#include <optional>
#include <string>

#include "tui/markup.h"
#include "tui/modal.h"
#include "ui/main_screen.h"
#include "unit/shown_name.h"

namespace ui {
namespace {

constexpr const char* kConfirmDelete = "确定删除";
constexpr const char* kCancelDelete = "手滑了";

}  // namespace

void Tolvane::deleteSelectedService() {
  if (list->itemCount() == 0) {
    logInfo("[red]未选中任何服务");
    return;
  }
  const std::string serviceName = *currentUnit();

  auto modal = std::make_shared<tui::Modal>();
  modal->setBorder(true);
  modal->setBackground(screen::palette::blue);
  modal->setText("危险操作！\n\n确定要停止并【永久删除】服务吗？\n" +
                 tui::escapeMarkup(unit::shownName(serviceName)));
  modal->addButtons({kConfirmDelete, kCancelDelete});
  modal->setDoneFunc([this, serviceName](int, const std::string& buttonLabel) {
    answerDelete(serviceName, buttonLabel);
  });

  pages->addPage(pageModal, modal, true, true);
  modal->setFocusedButton(0);
  app.setFocus(modal.get());
}

void Tolvane::answerDelete(const std::string& serviceName, const std::string& buttonLabel) {
  // The label alone decides, never the button's index (Escape answers with an empty label).
  if (buttonLabel == kConfirmDelete) {
    std::optional<unit::RemoveOutcome> outcome;
    if (!runShown([&](unit::CallWatcher& watcher) {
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
        logInfo(text);
        refreshServiceList();
        break;
      }
      case Kind::NotStopped:
        // The file is gone, so the entry goes; but the unit may still run. The message stays
        // until the user moves on: the rebuilt list starts no query of its own.
        logInfo("[red]服务文件已删除，但服务未能停止，可能仍在运行: " + error);
        refreshServiceList(false);
        break;
      case Kind::Refused:
        logInfo("[red]删除失败: " + error + " (服务未做任何改动)");
        break;
      case Kind::RemoveFailed:
        logInfo("[red]删除失败: " + error +
                (outcome->stoppedAndDisabled ? " (服务已停止并禁用，单元文件仍在原处)" : ""));
        break;
      case Kind::ReloadFailed:
        logInfo("[red]删除失败: " + error + " (单元文件已删除，但 systemd 未能重新加载配置)");
        break;
    }
  } else {
    logInfo("[yellow]取消删除操作");
  }
  closeModal();
}

}  // namespace ui

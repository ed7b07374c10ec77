// The delete confirmation: laid over the main screen as page "modal"; confirming it removes
// the unit.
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
  modal->setBackground(tui::palette::blue);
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
    const auto outcome = runShown(
        [&](unit::CallWatcher& watcher) { return systemd_.remove(serviceName, &watcher); });
    if (!outcome) return;
    if (const unit::MaybeError& error = *outcome; error && error->unitNotStopped) {
      // The file is gone, so the entry goes; but the unit may still run. The message stays
      // until the user moves on: the rebuilt list starts no query of its own.
      logInfo("[red]服务文件已删除，但服务未能停止，可能仍在运行: " +
              tui::escapeMarkup(error->text));
      refreshServiceList(false);
    } else if (error) {
      logInfo("[red]删除失败: " + tui::escapeMarkup(error->text));
    } else {
      logInfo("[green]服务已删除: " + tui::escapeMarkup(unit::shownName(serviceName)));
      refreshServiceList();
    }
  } else {
    logInfo("[yellow]取消删除操作");
  }
  closeModal();
}

}  // namespace ui

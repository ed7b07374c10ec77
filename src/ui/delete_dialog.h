#pragma once

#include <memory>
#include <string>

#include "tui/modal.h"
#include "ui/overlay_host.h"
#include "unit/systemd.h"

namespace ui {

/// The delete confirmation of one unit, laid over the main screen; confirming it removes the
/// unit and says what became of it. `host` and `systemd` must outlive it.
class DeleteDialog {
 public:
  DeleteDialog(OverlayHost& host, unit::Systemd& systemd, std::string serviceName);
  DeleteDialog(const DeleteDialog&) = delete;
  DeleteDialog& operator=(const DeleteDialog&) = delete;

  /// The widget to lay on the page stack.
  std::shared_ptr<tui::Modal> widget() const { return modal_; }

 private:
  /// Cold: never at start-up; its wording of refusals and outcomes neither.
  [[gnu::cold]] void answer(const std::string& buttonLabel);

  OverlayHost& host_;
  unit::Systemd& systemd_;
  const std::string serviceName_;
  std::shared_ptr<tui::Modal> modal_;
};

}  // namespace ui

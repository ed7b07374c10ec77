#pragma once

#include <memory>

#include "tui/form.h"
#include "ui/environment.h"
#include "ui/overlay_host.h"
#include "unit/creation.h"
#include "unit/systemd.h"

namespace ui {

/// The new-service form, laid over the main screen: four fields and two buttons; submitting it
/// checks and completes the record and creates the unit. `host` and `systemd` must outlive it.
class NewServiceForm {
 public:
  NewServiceForm(OverlayHost& host, unit::Systemd& systemd, const Environment& environment);
  NewServiceForm(const NewServiceForm&) = delete;
  NewServiceForm& operator=(const NewServiceForm&) = delete;

  /// The widget to lay on the page stack.
  std::shared_ptr<tui::Form> widget() const { return form_; }

 private:
  /// Cold: never at start-up; its wording of refusals and outcomes neither.
  [[gnu::cold]] void submit();

  OverlayHost& host_;
  unit::Systemd& systemd_;
  const Environment& environment_;
  unit::ServiceConfig formData_;
  std::shared_ptr<tui::Form> form_;
};

}  // namespace ui

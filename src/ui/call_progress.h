#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/command.h"
#include "screen/event.h"
#include "tui/application.h"

namespace ui {

/// Ctrl-C, which quits from every screen.
bool isCtrlC(const screen::Key& key);

/// Shows each systemctl call of a creation or removal while it runs (the screen does not
/// react meanwhile), and reads what the user types then: Ctrl-C, or a termination signal or
/// hang-up, ends the call; a resize redraws the screen; everything else is dropped.
class CallProgress final : public process::CallWatcher {
 public:
  /// Draws on and reads from `app`; `showMessage` writes a line to the details pane.
  CallProgress(tui::Application& app, std::function<void(const std::string&)> showMessage)
      : app_(app), showMessage_(std::move(showMessage)) {}

  void starting(const std::vector<std::string>& argv) override;
  bool interruptRequested() override;
  /// The terminal's: readable once input or a signal arrived.
  int wakeFd() override { return app_.eventFd(); }
  void settling(std::string_view unit) override;

  /// After the operation: whether the user asked to quit during it (also in the input that
  /// arrived after the last look). What else was typed meanwhile is dropped, so that no key or
  /// click meant for a frozen screen acts on the next one.
  bool finish();

 private:
  tui::Application& app_;
  std::function<void(const std::string&)> showMessage_;
  bool quit_ = false;
  /// The unit whose settling is shown.
  std::string settling_;
};

}  // namespace ui

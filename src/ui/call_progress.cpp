/*
 * Writes each running command, and the unit being confirmed, to the details pane and draws at
 * once, as the screen would not otherwise change during the operation. Between these messages it
 * polls the input for a request to quit, which stays set once seen. finish() takes a last look
 * before it drops what is left.
 */
#include "ui/call_progress.h"

#include <optional>
#include <variant>

#include "tui/markup.h"
#include "unit/shown_name.h"

namespace ui {

bool isCtrlC(const screen::Key& key) {
  return key.code == screen::KeyCode::Char && (key.mods & screen::mod::ctrl) != 0 &&
         (key.ch == U'c' || key.ch == U'C');
}

void CallProgress::starting(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    line.append(line.empty() ? "" : " ").append(unit::shownName(arg));
  }
  showMessage_("[aqua]正在执行: " + tui::escapeMarkup(line));
  app_.draw();
}

void CallProgress::settling(std::string_view unit) {
  // The last unit is remembered, so repeated calls for it neither write nor draw again.
  if (settling_ == unit) return;
  settling_ = unit;
  showMessage_("[aqua]正在确认服务是否保持运行: " + tui::escapeMarkup(unit::shownName(unit)));
  app_.draw();
}

bool CallProgress::interruptRequested() {
  // Reading stops at the first event that quits; later ones stay queued until finish() discards
  // them.
  while (!quit_) {
    const std::optional<screen::Event> event = app_.pollEvent();
    if (!event) break;
    // A resized terminal, or one taken back after a stop, is drawn anew at once.
    if (std::holds_alternative<screen::Resize>(*event)) app_.draw();
    const auto* key = std::get_if<screen::Key>(&*event);
    quit_ = std::holds_alternative<screen::Hangup>(*event) || (key != nullptr && isCtrlC(*key));
  }
  return quit_;
}

bool CallProgress::finish() {
  interruptRequested();
  app_.discardInput();
  return quit_;
}

}  // namespace ui

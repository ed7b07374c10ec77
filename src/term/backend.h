#pragma once

#include <memory>
#include <string>
#include <variant>

#include "tui/terminal.h"

namespace term {

/// Why the terminal could not be set up; the text goes to standard error (exit status 2).
struct SetupError {
  std::string text;
};

/// The real terminal: the controlling terminal (/dev/tty) described by TERM through terminfo,
/// in raw mode on the alternate screen with SGR mouse reports. The destructor, and every way
/// out (SIGTERM, SIGHUP, crash signals), gives the terminal back as it was.
class Backend : public tui::Terminal {
 public:
  /// Opens and sets up the terminal, or says why it cannot.
  static std::variant<std::unique_ptr<Backend>, SetupError> open();
  ~Backend() override;

  /// Gives the terminal back now (idempotent).
  virtual void restore() = 0;
  /// The termination signal (SIGTERM, SIGHUP) that stopped the loop, or 0.
  virtual int pendingSignal() const = 0;
};

}  // namespace term

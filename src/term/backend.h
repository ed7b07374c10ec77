#pragma once

#include <memory>
#include <string>
#include <variant>

#include "screen/terminal.h"
#include "term/environment.h"

namespace term {

/// Why the terminal could not be set up: one line for standard error (then exit status 2).
struct SetupError {
  std::string text;
};

/// The real terminal: the controlling terminal (/dev/tty) described by TERM through terminfo,
/// in raw mode on the alternate screen, with the cursor hidden and SGR mouse reports and
/// bracketed paste on.
/// restore() and the destructor give it back as it was, and discard input not yet read; so do
/// the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) before the
/// process dies. SIGTSTP gives it back and stops the process; once continued, the next
/// readEvent() or pollEvent() takes it again and returns a screen::Resize (draw a full frame).
/// Only one backend may be open at a time, as signal dispositions belong to the whole process.
///
/// readEvent() returns screen::Hangup when the terminal went away or a termination signal (any
/// other whose default ends the process: see signal_relay.h) arrived; then pendingSignal()
/// names the signal. The caller stops, calls restore() (which puts the previous signal
/// dispositions back) and raises the signal again so that the process ends as the sender meant:
///
///   auto opened = term::Backend::open();
///   if (auto* error = std::get_if<term::SetupError>(&opened)) { print error->text; return 2; }
///   auto& terminal = *std::get<std::unique_ptr<term::Backend>>(opened);
///   ... run the loop on terminal ...
///   terminal.restore();
///   if (int sig = terminal.pendingSignal()) raise(sig);
class Backend : public screen::Terminal {
 public:
  struct Options {
    std::string ttyPath = "/dev/tty";
    EnvLookup env = processEnvironment();  ///< TERM, the locale, COLORTERM and the like
  };

  /// Opens and sets up the terminal, or says why it cannot (in Chinese, one line): no
  /// terminal, TERM unset or without a terminfo description (or without cursor addressing),
  /// a locale that is not UTF-8.
  static std::variant<std::unique_ptr<Backend>, SetupError> open();
  static std::variant<std::unique_ptr<Backend>, SetupError> open(const Options& options);
  ~Backend() override;

  /// Gives the terminal back now: leaves the alternate screen, shows the cursor, stops mouse
  /// reports and bracketed paste, resets attributes, restores the saved terminal settings and the
  /// previous signal dispositions. Idempotent. Afterwards present() does nothing and readEvent()
  /// returns screen::Hangup.
  virtual void restore() = 0;

  /// The termination signal that arrived, or 0.
  virtual int pendingSignal() const = 0;
};

}  // namespace term

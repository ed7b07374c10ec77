#pragma once

#include <termios.h>

#include <string>

namespace term {

/// The backend's signal handling, process-wide (signal dispositions are): at most one relay is
/// installed at a time. The handlers may run on any thread; they only set flags and write one
/// byte to a self-pipe, which wakes the thread waiting in poll().
///
/// - SIGWINCH: the terminal was resized.
/// - SIGCONT: the process was stopped and continued; the terminal may have been reset.
/// - SIGTERM, SIGHUP, SIGINT, SIGQUIT: the process is asked to end. One that was ignored when
///   the relay was installed stays ignored. A second one before the relay is removed means the
///   loop did not react: the terminal is given back at once and the signal takes its course.
/// - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: the terminal is given back (the restore bytes
///   written, the saved settings applied: best effort) and the signal is raised again under
///   its previous disposition.
namespace signal_relay {

/// Installs the handlers. `wakeFd` is the write end of the self-pipe; `ttyFd`, `saved` and
/// `restoreBytes` serve the emergency restore. Returns false when a relay is installed already.
bool install(int wakeFd, int ttyFd, const termios& saved, const std::string& restoreBytes);

/// Puts the previous dispositions back and forgets the pipe. Idempotent.
void uninstall();

/// The emergency restore will no longer run (the terminal was given back in order).
void disarm();

/// The termination signal received, or 0.
int terminationSignal();

/// Whether a resize (continue) was signalled since the last call.
bool takeResize();
bool takeContinued();

}  // namespace signal_relay
}  // namespace term

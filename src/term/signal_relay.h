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
/// - SIGTSTP: the process is asked to stop (takeSuspend(), then stopProcess()); one ignored at
///   install stays ignored.
/// - Every other signal whose default ends the process, but SIGKILL and the faults below
///   (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF,
///   SIGIO, SIGPWR, SIGXCPU, SIGXFSZ, SIGSTKFLT, the real-time signals): the process is asked
///   to end. One that was ignored when the relay was installed stays ignored. A second one
///   before the relay is removed means the loop did not react: the terminal is given back at
///   once and the signal takes its course.
/// - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS: the terminal is given back (the
///   restore bytes written, the saved settings applied, pending input discarded: best effort)
///   and the signal is raised again under its previous disposition. The handlers run on an
///   alternate stack in the installing thread, so that a stack overflow there still restores.
/// SIGSTOP can be neither caught nor ignored: it stops the process with the terminal as it is.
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
/// Whether a stop (SIGTSTP) was asked for since the last call.
bool takeSuspend();

/// Stops the whole process as SIGTSTP's default would; returns once it is continued (SIGCONT).
/// A SIGCONT that came after the last stop request (takeContinued() not called since) ends the
/// suspension before it begins: the process is not stopped.
void stopProcess();

}  // namespace signal_relay
}  // namespace term

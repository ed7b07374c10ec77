#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/error.h"

namespace process {

/// Where a program name was found on PATH, or why not.
struct Lookup {
  std::string path;  ///< the executable's path when found
  MaybeError error;  ///< "exec: \"NAME\": executable file not found in $PATH" and the like
};

/// Looks `name` up in the directories of `pathVariable` in order (an empty entry is the
/// current directory); the first executable regular file wins. A program found through a
/// relative entry is refused.
Lookup lookPath(std::string_view name, std::string_view pathVariable);

/// Looks `name` up on the process's PATH.
Lookup lookPathOfProcess(std::string_view name);

/// How a child is started.
struct ChildOptions {
  /// The child's standard output, and its standard error unless `discardErrors`; -1:
  /// /dev/null.
  int outputFd = -1;
  /// The child gets a process group of its own, so that ending the group reaches whatever it
  /// started too, as a shell's Ctrl-C reaches a whole pipeline. Else it stays in the tool's
  /// group: what ends the tool's group (a hang-up of its terminal) ends it too.
  bool ownProcessGroup = false;
  /// Standard error goes to /dev/null even with an `outputFd` (a query reads standard output
  /// alone).
  bool discardErrors = false;
};

/// A started child, or why it could not be started.
struct Started {
  pid_t pid = -1;
  MaybeError error;
};

/// Looks `name` up on PATH and starts it with `args`, without a shell, standard input from
/// /dev/null, its output as `options` say, every signal at its default and unblocked, no
/// descriptor of the tool's but the output, and the tool's environment with systemd's colours
/// and links turned off. It ends when the tool ends, however the tool ends.
///
/// The child is a clone that shares the tool's memory (CLONE_VM) on a stack of its own, and
/// the starting thread waits until it has exec'd or failed (CLONE_VFORK), as posix_spawn does:
/// unlike fork, nothing of the tool's address space is copied, so neither the start nor the
/// threads running meanwhile (the interface drawing a frame) pay for a copy of the page tables
/// and the copy-on-write faults after it. A failed exec is reported in the shared setup.
/// posix_spawn itself is not used: it hands the program glibc's two internal signals as
/// ignored, where the program must get every signal at its default.
Started startChild(std::string_view name, const std::vector<std::string>& args,
                   const ChildOptions& options);

/// How a child that ended with `status` (as waitpid reports it) is described: absent for exit
/// status 0; else "exit status N", "signal: killed", "signal: segmentation fault (core
/// dumped)".
MaybeError describeExit(int status);

/// Waits for exactly `pid` (never another child of the tool) and describes how it ended.
MaybeError waitChild(pid_t pid);

/// Waits up to `timeoutMs` for `pid` to end (-1: no limit) and describes how it ended; nothing
/// while it still runs. `pidFd` (-1 when the kernel gives none) lets poll() see the end at once;
/// the wait also ends, with nothing, as soon as `wakeFd` (when not -1) is readable.
std::optional<MaybeError> waitChildFor(pid_t pid, int pidFd, int timeoutMs, int wakeFd = -1);

}  // namespace process

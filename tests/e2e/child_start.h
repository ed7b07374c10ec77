#pragma once
// Starting the program of a terminal session: what the child does between fork and exec.

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

/// The descriptors the child takes its streams from: the terminal's side of the pty, the write
/// ends of the output pipes (-1: none) and of the pipe on which a failed step is reported.
struct ChildEnds {
  int terminal = -1;
  int output = -1;
  int errors = -1;
  int failure = -1;
};

/// In the child: its session, streams, mounts, directory, user and signals as `options` say,
/// then the program. Everything it needs was prepared before the fork; a step that fails is
/// reported on `ends.failure` and ends the child.
[[noreturn]] void execInSession(const SpawnOptions& options, ChildEnds ends,
                                std::vector<char*>& argv, std::vector<char*>& envp);

/// What comes on `fd` until its end.
std::string readToEnd(int fd);

}  // namespace e2e

#pragma once
// The emulator behind a terminal session, shared by the files of the harness.

#include <vterm.h>

#include "harness.h"

namespace e2e {

struct TerminalSession::VTermParts {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  ~VTermParts() {
    if (vt != nullptr) vterm_free(vt);
  }
};

}  // namespace e2e

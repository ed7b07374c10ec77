#pragma once
// The runner of unit management's programs, by the names its deletion and creation still use
// unqualified; once they name process:: themselves, they include process/command.h and this
// header goes.

#include "process/command.h"

namespace unit {

using process::CallWatcher;
using process::Cancellation;
using process::Capture;
using process::CommandRunner;
using process::ProcessRunner;
using process::QueryOutput;

}  // namespace unit

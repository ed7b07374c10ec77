#pragma once
// The watch of a service just started: whether it keeps running for the settle time.

#include "unit/creation_ending.h"
#include "unit/systemctl.h"

namespace unit::creating {

/// Watches the started unit for settleTime. systemctl start of a simple service returns before
/// its program runs: only a moment later does systemd know whether it could be executed, and
/// whether it stays up. The end of the creation when it does not (NotRunning, with systemd's
/// account), when a look fails or is interrupted; nothing when it kept running. The last look's
/// answer comes at the settle time.
Ending watchSettling(const UnitCalls& unit);

}  // namespace unit::creating

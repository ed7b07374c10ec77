#include "unit/cut_leftovers.h"

#include "unit/file_replace.h"
#include "unit/systemctl.h"

namespace unit {

TakenOver takeOverCut(const std::string& path, process::CommandRunner& runner) {
  LeftEntry left = takeOverLeftEntry(path);
  TakenOver taken{left.putBack, left.restored, std::move(left.error)};
  if (taken.restoredPrevious) {
    if (MaybeError reloaded = reloadDaemon(runner)) taken.error = std::move(reloaded);
  }
  return taken;
}

}  // namespace unit

#include "unit/systemd.h"

#include <map>
#include <string>
#include <utility>

#include "unit/details.h"
#include "unit/paths.h"

namespace unit {

ServiceList RealSystemd::listServiceUnits() {
  const FileTime readAt = fileClockNow();
  ServiceList listed = unit::listServiceUnits(directory_);
  // A list that could not be read showed nothing: no entry may be overwritten then. What the
  // tool wrote itself stays its own.
  std::map<std::string, EntryStamp, std::less<>> written;
  if (listed_) written = std::move(listed_->written);
  listed_ = ListedEntries{readAt, listed.names, std::move(written)};
  return listed;
}

ServiceDetails RealSystemd::queryDetails(const std::string& serviceName,
                                         const process::Cancellation& cancel) {
  process::ProcessRunner runner;
  return queryServiceDetails(serviceName, runner, &cancel);
}

CreateOutcome RealSystemd::create(const ServiceConfig& conf, process::CallWatcher* watcher) {
  process::ProcessRunner runner(watcher);
  CreateOutcome outcome =
      createSystemdService(conf, directory_, runner, listed_ ? &*listed_ : nullptr);
  // The file written is the user's own: a corrected form submitted again may overwrite it,
  // though no list was read since.
  const bool written = outcome.kind != CreateOutcome::Kind::Refused &&
                       outcome.kind != CreateOutcome::Kind::WriteFailed;
  if (listed_ && written) {
    if (std::optional<EntryStamp> stamp = stampEntry(unitFilePath(directory_, conf.Name))) {
      listed_->written.insert_or_assign(conf.Name, *stamp);
    }
  }
  return outcome;
}

RemoveOutcome RealSystemd::remove(const std::string& serviceName, process::CallWatcher* watcher) {
  process::ProcessRunner runner(watcher);
  return removeSystemdService(serviceName, directory_, runner);
}

}  // namespace unit

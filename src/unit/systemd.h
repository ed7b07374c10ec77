#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "unit/creation.h"
#include "unit/details.h"
#include "unit/error.h"
#include "unit/listed_entries.h"
#include "unit/listing.h"
#include "unit/paths.h"
#include "unit/removal.h"

namespace unit {

/// What the interface asks of systemd. The real one works on a unit directory and the
/// systemctl/journalctl on PATH; tests of the interface use a fake that records calls.
/// queryDetails is called from background threads, the others from the UI thread. create and
/// remove tell `watcher` of each systemctl call and end the one running when it asks.
class Systemd {
 public:
  virtual ~Systemd() = default;
  virtual ServiceList listServiceUnits() = 0;
  virtual ServiceDetails queryDetails(const std::string& serviceName,
                                      const process::Cancellation& cancel) = 0;
  virtual CreateOutcome create(const ServiceConfig& conf, process::CallWatcher* watcher) = 0;
  virtual RemoveOutcome remove(const std::string& serviceName, process::CallWatcher* watcher) = 0;
};

class RealSystemd final : public Systemd {
 public:
  explicit RealSystemd(std::string directory = std::string(unitDirectory))
      : directory_(std::move(directory)) {}
  ServiceList listServiceUnits() override;
  ServiceDetails queryDetails(const std::string& serviceName,
                              const process::Cancellation& cancel) override;
  CreateOutcome create(const ServiceConfig& conf, process::CallWatcher* watcher) override;
  RemoveOutcome remove(const std::string& serviceName, process::CallWatcher* watcher) override;

 private:
  std::string directory_;
  /// What the last listing showed: a creation overwrites only an entry shown there, unchanged.
  std::optional<ListedEntries> listed_;
};

}  // namespace unit

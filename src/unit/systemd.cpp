#include "unit/systemd.h"

#include "unit/details.h"

namespace unit {

ServiceList RealSystemd::listServiceUnits() { return unit::listServiceUnits(directory_); }

ServiceDetails RealSystemd::queryDetails(const std::string& serviceName,
                                         const Cancellation& cancel) {
  ProcessRunner runner;
  return queryServiceDetails(serviceName, runner, &cancel);
}

CreateOutcome RealSystemd::create(const ServiceConfig& conf, CallWatcher* watcher) {
  ProcessRunner runner(watcher);
  return createSystemdService(conf, directory_, runner);
}

RemoveOutcome RealSystemd::remove(const std::string& serviceName, CallWatcher* watcher) {
  ProcessRunner runner(watcher);
  return removeSystemdService(serviceName, directory_, runner);
}

}  // namespace unit

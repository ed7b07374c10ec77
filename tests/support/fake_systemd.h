#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "unit/systemd.h"

namespace testing_support {

/// A systemd for the interface's tests: scripted results, and a record of every call.
/// A create that writes its file adds the unit to the listing and a successful remove takes it out,
/// so a refresh after either shows what a real unit directory would. queryDetails may be called
/// from any thread; everything else belongs to the test's (UI) thread.
class FakeSystemd : public unit::Systemd {
 public:
  explicit FakeSystemd(std::vector<std::string> units = {}) : units_(std::move(units)) {}

  // Scripting.
  void setUnits(std::vector<std::string> units) {
    std::lock_guard lock(mutex_);
    units_ = std::move(units);
  }
  /// While set, listing fails with this text.
  void setListError(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    listError_ = std::move(text);
  }
  /// The details text of one unit; unscripted units answer "details of NAME".
  void setDetails(const std::string& name, std::string text) {
    std::lock_guard lock(mutex_);
    details_[name] = std::move(text);
  }
  /// The next details query of `name` takes its text at once but then blocks until
  /// releaseQuery(name): a slow query, overtaken by later ones.
  void holdNextQuery(const std::string& name) {
    std::lock_guard lock(mutex_);
    toHold_.insert(name);
  }
  void releaseQuery(const std::string& name) {
    std::lock_guard lock(mutex_);
    toHold_.erase(name);
    held_.erase(name);
    released_.notify_all();
  }
  /// Whether a query of `name` is blocked now.
  bool isHeld(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return held_.count(name) > 0;
  }
  /// Lets every held query go; call before the test ends.
  void releaseAll() {
    std::lock_guard lock(mutex_);
    toHold_.clear();
    held_.clear();
    released_.notify_all();
  }
  /// The next creations fail with `text` as a failed systemctl start does (nothing: they
  /// succeed).
  void setCreateError(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (text) {
      createOutcome_ = {unit::CreateOutcome::Kind::StartFailed, std::nullopt, unit::Error{*text}};
    } else {
      createOutcome_.reset();
    }
  }
  /// The next creations end with `outcome`; a unit is listed after every outcome that wrote its
  /// file (all but Refused and WriteFailed).
  void setCreateOutcome(unit::CreateOutcome outcome) {
    std::lock_guard lock(mutex_);
    createOutcome_ = std::move(outcome);
  }
  /// The next removals are refused with `text`, as an entry that cannot be removed is
  /// (nothing: they succeed).
  void setRemoveError(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (text) {
      removeOutcome_ = unit::RemoveOutcome{
          .kind = unit::RemoveOutcome::Kind::Refused,
          .refusal = unit::RemoveRefusal{unit::RemoveRefusal::Reason::NotRemovable, *text}};
    } else {
      removeOutcome_.reset();
    }
  }
  /// The next removals take the entry away but report that stop failed with `text`.
  void setRemoveNotStopped(std::string text) {
    std::lock_guard lock(mutex_);
    removeOutcome_ = unit::RemoveOutcome{.kind = unit::RemoveOutcome::Kind::NotStopped,
                                         .error = unit::Error{std::move(text)},
                                         .stoppedAndDisabled = true};
  }
  /// The next removals end with `outcome`; the entry goes unless it was Refused or
  /// RemoveFailed.
  void setRemoveOutcome(unit::RemoveOutcome outcome) {
    std::lock_guard lock(mutex_);
    removeOutcome_ = std::move(outcome);
  }

  // The record.
  /// Every call in order: "list", "query NAME", "create NAME", "remove NAME".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::vector<unit::ServiceConfig> created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }
  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  void clearRecord() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    queries_.clear();
    created_.clear();
    removed_.clear();
  }

  static std::string defaultDetails(const std::string& name) { return "details of " + name; }

  // unit::Systemd
  unit::ServiceList listServiceUnits() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("list");
    if (listError_) return {{}, unit::Error{*listError_}};
    return {units_, std::nullopt};
  }

  /// The status output is the scripted text; the journal output is empty. A held query ends
  /// early when it is cancelled, as the real one is killed.
  unit::ServiceDetails queryDetails(const std::string& serviceName,
                                    const process::Cancellation& cancel) override {
    std::unique_lock lock(mutex_);
    calls_.push_back("query " + serviceName);
    queries_.push_back(serviceName);
    auto it = details_.find(serviceName);
    std::string text = it != details_.end() ? it->second : defaultDetails(serviceName);
    if (toHold_.erase(serviceName) > 0) {
      held_.insert(serviceName);
      while (held_.count(serviceName) > 0 && !cancel.cancelled()) {
        released_.wait_for(lock, std::chrono::milliseconds(5));
      }
      held_.erase(serviceName);
    }
    return {process::Capture{std::move(text), false}, {}};
  }

  unit::CreateOutcome create(const unit::ServiceConfig& conf,
                             process::CallWatcher* watcher) override {
    if (watcher != nullptr) watcher->starting({"systemctl", "start", conf.Name});
    std::lock_guard lock(mutex_);
    calls_.push_back("create " + conf.Name);
    created_.push_back(conf);
    const unit::CreateOutcome outcome =
        createOutcome_.value_or(unit::CreateOutcome{.kind = unit::CreateOutcome::Kind::Started});
    using Kind = unit::CreateOutcome::Kind;
    if (outcome.kind != Kind::Refused && outcome.kind != Kind::WriteFailed &&
        std::find(units_.begin(), units_.end(), conf.Name) == units_.end()) {
      units_.push_back(conf.Name);
      std::sort(units_.begin(), units_.end());
    }
    return outcome;
  }

  unit::RemoveOutcome remove(const std::string& serviceName,
                             process::CallWatcher* watcher) override {
    if (watcher != nullptr) watcher->starting({"systemctl", "stop", serviceName});
    std::lock_guard lock(mutex_);
    calls_.push_back("remove " + serviceName);
    removed_.push_back(serviceName);
    const unit::RemoveOutcome outcome =
        removeOutcome_.value_or(unit::RemoveOutcome{.kind = unit::RemoveOutcome::Kind::Removed});
    using Kind = unit::RemoveOutcome::Kind;
    if (outcome.kind != Kind::Refused && outcome.kind != Kind::RemoveFailed) {
      units_.erase(std::remove(units_.begin(), units_.end(), serviceName), units_.end());
    }
    return outcome;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> units_;
  std::optional<std::string> listError_;
  std::map<std::string, std::string> details_;
  std::set<std::string> toHold_;
  std::set<std::string> held_;
  std::condition_variable released_;
  std::optional<unit::CreateOutcome> createOutcome_;
  std::optional<unit::RemoveOutcome> removeOutcome_;
  std::vector<std::string> calls_;
  std::vector<std::string> queries_;
  std::vector<unit::ServiceConfig> created_;
  std::vector<std::string> removed_;
};

}  // namespace testing_support

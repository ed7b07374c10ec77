#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tui/application.h"

namespace testing_support {

/// Background tasks under the test's control: the code under test hands its tasks to
/// spawner(), and they wait until the test runs them.
///
/// A task runs on a thread of its own (it may block on the application's update queue, which
/// only the UI thread serves) while the calling thread, the test's UI thread, serves that
/// queue. run() and runAll() take one task at a time to its end, so the test decides the
/// order in which results arrive; startAll() lets the pending tasks run side by side.
/// Tasks are never started once the application has stopped: their updates would never be
/// served.
class ManualTasks {
 public:
  using Task = std::function<void()>;

  ~ManualTasks() {
    // A started task that never ended is a fault of the test; joining would hang.
    for (Running& r : running_) {
      if (r.thread.joinable()) r.thread.detach();
    }
  }

  std::function<void(Task)> spawner() {
    return [this](Task task) {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(task));
    };
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  /// Runs the pending task at `index` (0 is the oldest) to its end.
  void run(std::size_t index, tui::Application& app) {
    Task task = take(index);
    start(std::move(task), app);
    serveUntilIdle(app);
  }

  /// Runs the oldest pending task, then the next, including tasks spawned meanwhile, until
  /// none is left.
  void runAll(tui::Application& app) {
    while (pending() > 0) run(0, app);
  }

  /// Starts every pending task at once, without waiting for them.
  void startAll(tui::Application& app) {
    while (pending() > 0) start(take(0), app);
  }

  /// Serves the update queue until `done` holds. Returns false if it still does not hold
  /// after a long while (a fault: something the test waits for never happens).
  bool serveUntil(tui::Application& app, const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      if (app.runQueued() == 0) std::this_thread::yield();
    }
    return true;
  }

  /// Serves the update queue, starting each task as it is spawned, until `done` holds.
  bool runUntil(tui::Application& app, const std::function<bool()>& done) {
    return serveUntil(app, [&] {
      startAll(app);
      return done();
    });
  }

  /// Serves the update queue until every started task has ended.
  bool serveUntilIdle(tui::Application& app) {
    const bool ended = serveUntil(app, [&] {
      for (const Running& r : running_) {
        if (!*r.done) return false;
      }
      return true;
    });
    if (!ended) return false;
    for (Running& r : running_) r.thread.join();
    running_.clear();
    return true;
  }

  /// Forgets every pending task without running it.
  void dropAll() {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  Task take(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= pending_.size()) throw std::out_of_range("no such pending task");
    Task task = std::move(pending_[index]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    return task;
  }

  void start(Task task, tui::Application& app) {
    if (app.stopped()) throw std::logic_error("task started after the application stopped");
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([task = std::move(task), done] {
      task();
      *done = true;
    });
    running_.push_back({done, std::move(thread)});
  }

  mutable std::mutex mutex_;
  std::deque<Task> pending_;
  std::list<Running> running_;
};

}  // namespace testing_support

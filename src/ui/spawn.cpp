#include "ui/spawn.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ui {

namespace {

/// Detached threads that wait, once their task is done, for another one instead of ending. A
/// task handed to a waiting thread starts without a thread being created for it (and none
/// being torn down after it): with a new thread for every task, the query of a key often got
/// its systemctl running only milliseconds later on a busy machine. A task never waits for a
/// thread: when none is waiting, a new one is started for it.
class ThreadCache : public std::enable_shared_from_this<ThreadCache> {
 public:
  void run(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ > 0) {
        // waiting_ counts the waiting threads that no task in tasks_ is meant for yet.
        --waiting_;
        tasks_.push_back(std::move(task));
        handedOver_.notify_one();
        return;
      }
    }
    std::thread([cache = shared_from_this(), task = std::move(task)]() mutable {
      cache->serve(std::move(task));
    }).detach();
  }

 private:
  /// Threads kept waiting at most; one that finds this many waiting ends.
  static constexpr int maxWaiting = 4;

  void serve(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mutex_);
      if (waiting_ >= maxWaiting) return;
      ++waiting_;
      handedOver_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable handedOver_;
  std::deque<std::function<void()>> tasks_;
  int waiting_ = 0;
};

}  // namespace

Spawn detachedThreads() {
  auto cache = std::make_shared<ThreadCache>();
  return [cache](std::function<void()> task) { cache->run(std::move(task)); };
}

}  // namespace ui

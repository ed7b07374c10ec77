// The tool's background tasks: each on a thread of its own, threads kept for later tasks.

#include "ui/spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ui {
namespace {

using namespace std::chrono_literals;

/// Waits (a long while at most) until `done` holds.
template <typename Predicate>
bool eventually(Predicate done) {
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(DetachedThreads, TasksRunSideBySideAndNeverWaitForEachOther) {
  const Spawn spawn = detachedThreads();
  std::mutex mutex;
  std::condition_variable changed;
  int blocked = 0;
  bool release = false;
  // Each task blocks until all of them are blocked at once: they cannot share a thread.
  constexpr int tasks = 6;
  for (int i = 0; i < tasks; ++i) {
    spawn([&] {
      std::unique_lock lock(mutex);
      ++blocked;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --blocked;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return blocked == tasks; }));
  release = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return blocked == 0; }));
}

TEST(DetachedThreads, ALaterTaskRunsOnAThreadLeftWaitingByAnEarlierOne) {
  const Spawn spawn = detachedThreads();
  std::mutex mutex;
  std::set<pid_t> threads;  // kernel thread ids: a new thread never has a recent one
  std::atomic<int> ran{0};
  // One after the other: each task's thread is waiting again before the next is spawned.
  for (int i = 0; i < 20; ++i) {
    spawn([&] {
      {
        std::lock_guard lock(mutex);
        threads.insert(gettid());
      }
      ++ran;
    });
    ASSERT_TRUE(eventually([&] { return ran.load() == i + 1; }));
    std::this_thread::sleep_for(5ms);  // the thread returns to waiting
  }
  std::lock_guard lock(mutex);
  EXPECT_LT(threads.size(), 20u);
}

TEST(DetachedThreads, EveryTaskRunsWhenMoreComeThanThreadsWait) {
  const Spawn spawn = detachedThreads();
  std::atomic<int> ran{0};
  constexpr int rounds = 50;
  constexpr int burst = 10;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < burst; ++i) spawn([&] { ++ran; });
  }
  EXPECT_TRUE(eventually([&] { return ran.load() == rounds * burst; })) << ran.load();
}

}  // namespace
}  // namespace ui

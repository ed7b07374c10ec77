#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "screen/terminal.h"

namespace testing_support {

/// A terminal for headless tests: a fixed size, the last frame presented (and how many were),
/// and scripted events.
/// readEvent() returns the next scripted event, or nothing once the script is empty or when
/// woken.
class FakeTerminal : public screen::Terminal {
 public:
  explicit FakeTerminal(screen::Size size = {80, 24})
      : size_(size), eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~FakeTerminal() override {
    if (eventFd_ >= 0) close(eventFd_);
  }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  screen::Size size() const override { return size_; }
  void setSize(screen::Size size) { size_ = size; }

  void present(const screen::CellGrid& frame) override {
    std::lock_guard lock(mutex_);
    lastFrame_ = frame;
    ++frameCount_;
  }

  std::optional<screen::Event> readEvent() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return woken_ || !events_.empty(); });
    if (!events_.empty()) return popLocked();
    woken_ = false;
    return std::nullopt;
  }

  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }

  std::optional<screen::Event> pollEvent() override {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    return popLocked();
  }

  /// Readable while a scripted event waits.
  int eventFd() const override { return eventFd_; }

  void discardInput() override {
    std::lock_guard lock(mutex_);
    events_.clear();
    drainLocked();
  }

  void push(const screen::Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    if (eventFd_ >= 0) {
      const eventfd_t one = 1;
      [[maybe_unused]] const ssize_t written = write(eventFd_, &one, sizeof one);
    }
    cv_.notify_all();
  }

  std::size_t frameCount() const {
    std::lock_guard lock(mutex_);
    return frameCount_;
  }
  screen::CellGrid lastFrame() const {
    std::lock_guard lock(mutex_);
    return lastFrame_;
  }

 private:
  screen::Event popLocked() {
    screen::Event e = events_.front();
    events_.pop_front();
    if (events_.empty()) drainLocked();
    return e;
  }
  void drainLocked() {
    eventfd_t count = 0;
    if (eventFd_ >= 0) {
      [[maybe_unused]] const ssize_t got = read(eventFd_, &count, sizeof count);
    }
  }

  screen::Size size_;
  int eventFd_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<screen::Event> events_;
  /// Only the last: a test that draws thousands of frames keeps one.
  screen::CellGrid lastFrame_;
  std::size_t frameCount_ = 0;
  bool woken_ = false;
};

}  // namespace testing_support

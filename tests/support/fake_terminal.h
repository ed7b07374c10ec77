/*
 * Stands in for a real terminal by keeping scripted events in a queue and presented frames in a
 * list, both under one mutex. push() feeds the queue that readEvent() and pollEvent() drain from
 * the front. Both push() and wake() signal the condition variable on which readEvent() sleeps.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "screen/terminal.h"

namespace testing_support {

/// A terminal for headless tests: a fixed size, the frames presented, and scripted events.
/// readEvent() returns the next scripted event, or nothing once the script is empty or when
/// woken.
class FakeTerminal : public screen::Terminal {
 public:
  explicit FakeTerminal(screen::Size size = {80, 24}) : size_(size) {}

  screen::Size size() const override { return size_; }
  void setSize(screen::Size size) { size_ = size; }

  void present(const screen::CellGrid& frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
  }

  std::optional<screen::Event> readEvent() override {
    std::unique_lock lock(mutex_);
    // Testing the state, not just the signal, catches a push() or wake() made before the wait
    // began.
    cv_.wait(lock, [&] { return woken_ || !events_.empty(); });
    // Events go before a wake: after two pushes and a wake(), two reads return events and the
    // third returns nothing.
    if (!events_.empty()) {
      screen::Event e = events_.front();
      events_.pop_front();
      return e;
    }
    // Several wakes before this point count as one.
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
    screen::Event e = events_.front();
    events_.pop_front();
    return e;
  }

  // A pending wake survives this.
  void discardInput() override {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  void push(const screen::Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    cv_.notify_all();
  }

  std::size_t frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  screen::CellGrid lastFrame() const {
    std::lock_guard lock(mutex_);
    // back() is undefined on an empty vector, hence the default grid before any present().
    return frames_.empty() ? screen::CellGrid{} : frames_.back();
  }

 private:
  screen::Size size_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<screen::Event> events_;
  std::vector<screen::CellGrid> frames_;
  bool woken_ = false;
};

}  // namespace testing_support

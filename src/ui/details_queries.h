#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "process/command.h"
#include "unit/details.h"

namespace ui {

/// The details queries of the main screen: one at a time, the latest request wins, a request
/// made while keys come fast waits a moment for the next one, and a result is shown only while
/// it is still wanted. Everything here runs on the UI thread but the query itself, which runs on
/// a spawned task and hands its result back through `deliver`.
class DetailsQueries {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Parameters {
    Clock clock;
    /// Starts a task; false when no thread was to be had.
    std::function<bool(std::function<void()>)> spawn;
    /// Runs a function on the UI thread (and draws after it); any thread.
    std::function<void(std::function<void()>)> deliver;
    /// Runs a function once the next frame has gone out.
    std::function<void(std::function<void()>)> afterNextDraw;
    /// The number of events handled so far: requests of one event are one request.
    std::function<std::uint64_t()> eventCount;
    /// Asks systemd; runs on a spawned task.
    std::function<std::optional<unit::ServiceDetails>(const std::string&, process::Cancellation&)>
        query;
    /// Whether `name` is still the list's current entry.
    std::function<bool(const std::string& name)> isCurrent;
    /// Shows a result that is still wanted.
    std::function<void(const unit::ServiceDetails&)> show;
  };
  /// When a query may start: at once, or once the next frame has gone out (the first frame,
  /// which the query's thread and the start of systemctl would hold up).
  enum class Start { Now, AfterNextDraw };

  /// While requests come closer together than this (a key held down), a query waits this long
  /// for the next one before it starts.
  static constexpr std::chrono::milliseconds quietBeforeQuery{75};

  explicit DetailsQueries(Parameters parameters) : p_(std::move(parameters)) {}

  /// Something was written to the details pane: a query running now predates it, and its
  /// result is not shown.
  void messageWritten() { ++generation_; }
  /// Asks for `name`'s details. The caller writes the loading text right after (one message).
  void request(const std::string& name, Start start = Start::Now);
  /// Ends the running query and drops the waiting one (nothing is to be asked).
  void cancelAll();

 private:
  struct Query {
    std::string name;
    std::uint64_t generation = 0;
    std::shared_ptr<process::Cancellation> cancel;
    /// The event count when the query was asked for.
    std::uint64_t requestedAtEvent = 0;
  };
  void startQuery(const std::string& name, std::uint64_t generation,
                  std::chrono::milliseconds delay, Start start);
  void queryEnded(const process::Cancellation& cancel,
                  const std::optional<unit::ServiceDetails>& details);

  Parameters p_;
  std::optional<Query> running_;
  std::optional<Query> waiting_;
  std::optional<std::chrono::steady_clock::time_point> lastRequest_;
  /// Raised by every message written to the details pane (the loading text of each query
  /// among them); a query's result is shown only if nothing was written since it began.
  std::uint64_t generation_ = 0;
};

}  // namespace ui

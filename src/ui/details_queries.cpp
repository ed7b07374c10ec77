#include "ui/details_queries.h"

#include <algorithm>
#include <utility>

namespace ui {

void DetailsQueries::cancelAll() {
  if (running_) running_->cancel->cancel();
  waiting_.reset();
}

void DetailsQueries::request(const std::string& name, Start start) {
  // The request belongs to the loading text written after it (a message of its own).
  const std::uint64_t generation = generation_ + 1;
  const auto now = p_.clock();
  const bool rapid = lastRequest_ && now - *lastRequest_ < quietBeforeQuery;
  lastRequest_ = now;
  if (!running_) {
    startQuery(name, generation, rapid ? quietBeforeQuery : std::chrono::milliseconds(0), start);
    return;
  }
  // The list reports a click on another row twice (selected, then changed), in one event: the
  // query just started for it serves both. A request of a later event (Enter on the entry
  // whose query runs) asks anew, as the running query's result predates it.
  if (running_->name == name && running_->generation + 1 == generation &&
      running_->requestedAtEvent == p_.eventCount()) {
    running_->generation = generation;
    return;
  }
  // Its result could no longer be shown: end it now, and run the latest request after it.
  running_->cancel->cancel();
  waiting_ = Query{name, generation, nullptr};
}

void DetailsQueries::startQuery(const std::string& name, std::uint64_t generation,
                                std::chrono::milliseconds delay, Start start) {
  auto cancel = std::make_shared<process::Cancellation>();
  running_ = Query{name, generation, cancel, p_.eventCount()};
  auto launch = [this, name, cancel, delay] {
    const bool started = p_.spawn([this, name, cancel, delay] {
      // While keys come fast (a held Down), each request waits a moment for the next one, so
      // that the entries passed over start no query at all.
      std::optional<unit::ServiceDetails> details;
      if (!cancel->waitFor(delay)) details = p_.query(name, *cancel);
      p_.deliver([this, cancel, details = std::move(details)] { queryEnded(*cancel, details); });
    });
    // No thread to be had: no query runs, and none waits for this one to end.
    if (!started && running_ && running_->cancel == cancel) {
      running_.reset();
      waiting_.reset();
    }
  };
  // A request made before the frame has gone out finds the query running, as it would a
  // moment later.
  if (start == Start::AfterNextDraw) {
    p_.afterNextDraw(std::move(launch));
  } else {
    launch();
  }
}

void DetailsQueries::queryEnded(const process::Cancellation& cancel,
                                const std::optional<unit::ServiceDetails>& details) {
  if (!running_ || running_->cancel.get() != &cancel) return;
  const Query ended = std::move(*running_);
  running_.reset();
  // Anything written to the pane since the query began (another entry's loading text, an
  // outcome) is newer than its result.
  if (details && !cancel.cancelled() && ended.generation == generation_ &&
      p_.isCurrent(ended.name)) {
    p_.show(*details);
  }
  if (!waiting_) return;
  const Query next = std::move(*waiting_);
  waiting_.reset();
  if (next.generation != generation_) return;
  const auto sinceLast = p_.clock() - *lastRequest_;
  const auto delay =
      std::max(std::chrono::milliseconds(0),
               std::chrono::duration_cast<std::chrono::milliseconds>(quietBeforeQuery - sinceLast));
  startQuery(next.name, next.generation, delay, Start::Now);
}

}  // namespace ui

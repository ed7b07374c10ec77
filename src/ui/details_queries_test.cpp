#include "ui/details_queries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ui {
namespace {

using namespace std::chrono_literals;

// The queries on their own: tasks, deliveries and the first frame are lists the test runs by
// hand; systemd answers each query with the unit's name.
struct Harness {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  std::uint64_t events = 0;
  std::string current;
  std::vector<std::function<void()>> tasks, deliveries, afterDraw;
  std::vector<std::string> asked, shown;
  DetailsQueries queries{DetailsQueries::Parameters{
      .clock = [this] { return now; },
      .spawn =
          [this](std::function<void()> task) {
            tasks.push_back(std::move(task));
            return true;
          },
      .deliver = [this](std::function<void()> f) { deliveries.push_back(std::move(f)); },
      .afterNextDraw = [this](std::function<void()> f) { afterDraw.push_back(std::move(f)); },
      .eventCount = [this] { return events; },
      .query =
          [this](const std::string& name, process::Cancellation&) {
            asked.push_back(name);
            return std::optional<unit::ServiceDetails>(
                unit::ServiceDetails{process::Capture{name, false}, {}});
          },
      .isCurrent = [this](const std::string& name) { return name == current; },
      .show = [this](const unit::ServiceDetails& d) { shown.push_back(d.status.text); },
  }};

  /// A request in an event of its own, followed by its loading text, as the screen makes it.
  void request(const std::string& name, DetailsQueries::Start start = DetailsQueries::Start::Now) {
    ++events;
    current = name;
    queries.request(name, start);
    queries.messageWritten();
  }
  /// Runs every task and delivery, and those they lead to, to their end.
  void settle() {
    while (!tasks.empty() || !deliveries.empty()) {
      auto run = [](std::vector<std::function<void()>>& list) {
        auto taken = std::move(list);
        list.clear();
        for (auto& f : taken) f();
      };
      run(tasks);
      // Whatever waits to start after a result waits for the quiet time, which has passed.
      now += DetailsQueries::quietBeforeQuery;
      run(deliveries);
    }
  }
};

TEST(DetailsQueries, AStormOfRequestsAsksForTheFirstAndTheLastOnly) {
  Harness h;
  for (const char* name : {"a.service", "b.service", "c.service", "d.service"}) {
    h.request(name);
    h.now += 10ms;
  }
  h.settle();
  // a's query had started before the storm; it was ended, and b and c never asked.
  EXPECT_EQ(h.asked, (std::vector<std::string>{"d.service"}));
  EXPECT_EQ(h.shown, (std::vector<std::string>{"d.service"}));
}

TEST(DetailsQueries, AResultOlderThanAMessageIsNotShown) {
  Harness h;
  h.request("a.service");
  ASSERT_EQ(h.tasks.size(), 1u);
  h.tasks.front()();
  h.tasks.clear();
  h.queries.messageWritten();  // an outcome written while the query ran
  h.settle();
  EXPECT_EQ(h.asked, (std::vector<std::string>{"a.service"}));
  EXPECT_TRUE(h.shown.empty());
}

TEST(DetailsQueries, ARequestForTheEntryWhoseQueryRunsAsksAnew) {
  Harness h;
  h.request("a.service");
  h.now += 1s;
  h.request("a.service");  // Enter on the entry, in a later event
  h.settle();
  EXPECT_EQ(h.shown, (std::vector<std::string>{"a.service"}));
  // The first query was ended; the second one's result is the one shown.
  EXPECT_EQ(h.asked.back(), "a.service");
  // Two requests of one event (selected, then changed) are one query.
  Harness one;
  ++one.events;
  one.current = "a.service";
  one.queries.request("a.service");
  one.queries.messageWritten();
  one.queries.request("a.service");
  one.queries.messageWritten();
  one.settle();
  EXPECT_EQ(one.asked, (std::vector<std::string>{"a.service"}));
  EXPECT_EQ(one.shown, (std::vector<std::string>{"a.service"}));
}

TEST(DetailsQueries, TheFirstFrameGoesOutBeforeTheFirstQueryStarts) {
  Harness h;
  h.request("a.service", DetailsQueries::Start::AfterNextDraw);
  EXPECT_TRUE(h.tasks.empty());
  // A request before the frame finds the query running, as it would a moment later.
  h.request("b.service");
  ASSERT_EQ(h.afterDraw.size(), 1u);
  h.afterDraw.front()();
  h.settle();
  EXPECT_EQ(h.asked, (std::vector<std::string>{"b.service"}));
  EXPECT_EQ(h.shown, (std::vector<std::string>{"b.service"}));
}

}  // namespace
}  // namespace ui

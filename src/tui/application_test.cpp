/*
 * Runs the event loop against a fake terminal that supplies events and keeps the presented frames,
 * with a plain variable as the clock. Most tests build a fresh fixture, hand events straight to
 * handleEvent, and compare what the root recorder received or what frame came out. The tests of
 * run() make sure that something stops the loop, a pushed hangup or a queued function, because
 * run() returns only then. The last test plays the UI thread itself: it calls runQueued while real
 * threads wait inside queueUpdate.
 */
#include "tui/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_terminal.h"

namespace tui {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeTerminal;

/// Fills its rect with one letter, records the input it gets, takes the focus on a press.
class Recorder : public Widget {
 public:
  void draw(screen::CellGrid& grid, const Widget* focused) override {
    drawnWith = rect_;
    grid.fill(rect_, screen::Style{screen::palette::white, screen::palette::navy, 0, {}});
    // The letter shows whether the focus reached the drawing, so comparing the text of a frame
    // also checks the focus: "F" when this widget holds it, "r" when not.
    grid.print(rect_.x, rect_.y, focused == this ? "F" : "r", screen::screenStyle(), rect_);
  }
  bool handleKey(const screen::Key& key, const SetFocus&) override {
    keys.push_back(key);
    return true;
  }
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override {
    mouse.push_back(event);
    // Asks for the focus through the callback only. The widget has no reference to the
    // application, so a changed app.focus() proves that the callback was wired up.
    if (event.action == screen::MouseAction::Press) setFocus(this);
    return true;
  }
  screen::Rect drawnWith;
  std::vector<screen::Key> keys;
  std::vector<screen::MouseEvent> mouse;
};

/// An application over a fake terminal with a hand-driven clock.
struct Fixture {
  // The clock reads `now` through `this` at each call, so assigning to `now` moves the time, and
  // the fixture must stay at the address where it was built. The terminal is declared before the
  // application because the application keeps a reference to it. The root is declared after it,
  // yet it exists by the time this body runs.
  Fixture() : app(terminal, [this] { return now; }) {
    app.setRoot(root);
    app.setFocus(root.get());
  }
  FakeTerminal terminal{{10, 3}};
  std::chrono::steady_clock::time_point now{};
  Application app;
  std::shared_ptr<Recorder> root = std::make_shared<Recorder>();
};

TEST(Application, RunsWhatWaitsForTheNextFrameOnceThatFrameIsPresented) {
  Fixture f;
  std::vector<std::size_t> framesSeen;
  // The inner function is registered while the outer one runs, so it belongs to the following
  // frame. The first draw records 1, the second records 2, and the third adds nothing because each
  // function runs once.
  f.app.afterNextDraw([&] {
    framesSeen.push_back(f.terminal.frameCount());
    f.app.afterNextDraw([&] { framesSeen.push_back(f.terminal.frameCount()); });
  });
  EXPECT_TRUE(framesSeen.empty());
  f.app.draw();
  EXPECT_EQ(framesSeen, std::vector<std::size_t>{1});
  f.app.draw();
  f.app.draw();
  EXPECT_EQ(framesSeen, (std::vector<std::size_t>{1, 2}));
}

TEST(Application, DrawClearsToBlackAndSizesTheRootToTheTerminal) {
  Fixture f;
  // With no root to cover the grid, the cells show what draw() itself leaves there. The fixture
  // still owns the recorder, so the focus pointer stays valid meanwhile.
  f.app.setRoot(nullptr);
  f.app.draw();
  ASSERT_EQ(f.terminal.frameCount(), 1u);
  const screen::CellGrid frame = f.terminal.lastFrame();
  EXPECT_EQ(frame.size(), (screen::Size{10, 3}));
  EXPECT_EQ(frame.at(4, 1).style,
            (screen::Style{screen::palette::white, screen::palette::black, 0, {}}));

  f.app.setRoot(f.root);
  // The terminal's size and the event's size are changed together, as they would be in a real
  // resize.
  f.terminal.setSize({6, 2});
  f.app.handleEvent(screen::Resize{{6, 2}});
  EXPECT_EQ(f.root->drawnWith, (screen::Rect{0, 0, 6, 2}));
  // The "F" is there because the fixture gave the recorder the focus and changing the root did not
  // take it away.
  EXPECT_EQ(f.terminal.lastFrame().toString(), "F     \n      ");
  EXPECT_EQ(f.app.frame(), f.terminal.lastFrame());
}

TEST(Application, KeysGoToTheCaptureFirstThenToTheFocusedWidget) {
  Fixture f;
  std::vector<screen::Key> captured;
  f.app.setInputCapture([&](const screen::Key& key) {
    captured.push_back(key);
    if (key == screen::Key::ctrl('c')) {
      f.app.stop();
      return true;
    }
    // Returning false passes the key on, which is how 'a' and Down reach the recorder.
    return false;
  });
  f.app.handleEvent(screen::Key::character(U'a'));
  f.app.handleEvent(screen::Key::special(screen::KeyCode::Down));
  EXPECT_EQ(f.root->keys, (std::vector<screen::Key>{screen::Key::character(U'a'),
                                                    screen::Key::special(screen::KeyCode::Down)}));
  EXPECT_FALSE(f.app.stopped());
  f.app.handleEvent(screen::Key::ctrl('c'));
  EXPECT_TRUE(f.app.stopped());
  EXPECT_EQ(f.root->keys.size(), 2u);  // Ctrl-C went no further
  // The capture saw 'a', Down and Ctrl-C, one key more than the widget.
  EXPECT_EQ(captured.size(), 3u);
}

TEST(Application, RedrawsAfterEveryEvent) {
  Fixture f;
  f.app.handleEvent(screen::Key::character(U'a'));
  f.app.handleEvent(
      screen::Mouse{screen::Mouse::Kind::Motion, screen::MouseButton::None, {1, 1}, 0});
  EXPECT_EQ(f.terminal.frameCount(), 2u);
  EXPECT_EQ(f.app.drawCount(), 2u);
  // A direct draw() counts like one caused by an event.
  f.app.draw();
  EXPECT_EQ(f.app.drawCount(), 3u);
}

TEST(Application, TurnsMouseReportsIntoActions) {
  using K = screen::Mouse::Kind;
  using A = screen::MouseAction;
  using B = screen::MouseButton;
  // One mouse report, the time at which it arrives, and the actions the root must receive for it,
  // in order. An empty list means that the report reaches no widget.
  struct Step {
    int atMs;
    screen::Mouse report;
    std::vector<screen::MouseEvent> actions;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Neighbouring cells, both inside the 10 by 3 root, so a one-cell move is enough to spoil a
  // click.
  const screen::Point p{2, 1};
  const screen::Point q{3, 1};
  // Double clicks are timed from one reported click to the next, not from the presses. Clicks at
  // 10 and 510 ms are exactly 500 ms apart and still make a double click, while 10 and 511 make
  // two single ones. A double click does not begin another pair: the release at 700 ms comes only
  // 190 ms after it and is a plain click again. A wheel step arrives as a press, and WheelLeft
  // yields no action.
  const Case cases[] = {
      {"click",
       {{0, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {50,
         {K::Release, B::Left, p, 0},
         {{A::Release, B::Left, p, 0}, {A::Click, B::Left, p, 0}}}}},
      {"release on another cell is no click",
       {{0, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {50, {K::Motion, B::Left, q, 0}, {{A::Move, B::Left, q, 0}}},
        {90, {K::Release, B::Left, q, 0}, {{A::Release, B::Left, q, 0}}}}},
      {"release of another button is no click",
       {{0, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {50, {K::Release, B::Right, p, 0}, {{A::Release, B::Right, p, 0}}}}},
      {"release without a button names the pressed one",
       {{0, {K::Press, B::Right, p, 0}, {{A::Press, B::Right, p, 0}}},
        {50,
         {K::Release, B::None, p, 0},
         {{A::Release, B::Right, p, 0}, {A::Click, B::Right, p, 0}}}}},
      {"double click within 500 ms, then a click again",
       {{0, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {10, {K::Release, B::Left, p, 0}, {{A::Release, B::Left, p, 0}, {A::Click, B::Left, p, 0}}},
        {200, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {510,
         {K::Release, B::Left, p, 0},
         {{A::Release, B::Left, p, 0}, {A::DoubleClick, B::Left, p, 0}}},
        {600, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {700,
         {K::Release, B::Left, p, 0},
         {{A::Release, B::Left, p, 0}, {A::Click, B::Left, p, 0}}}}},
      {"any button anywhere counts for the double click",
       {{0, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {10, {K::Release, B::Left, p, 0}, {{A::Release, B::Left, p, 0}, {A::Click, B::Left, p, 0}}},
        {100, {K::Press, B::Right, q, 0}, {{A::Press, B::Right, q, 0}}},
        {200,
         {K::Release, B::Right, q, 0},
         {{A::Release, B::Right, q, 0}, {A::DoubleClick, B::Right, q, 0}}}}},
      {"slower than 500 ms is two clicks",
       {{0, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {10, {K::Release, B::Left, p, 0}, {{A::Release, B::Left, p, 0}, {A::Click, B::Left, p, 0}}},
        {400, {K::Press, B::Left, p, 0}, {{A::Press, B::Left, p, 0}}},
        {511,
         {K::Release, B::Left, p, 0},
         {{A::Release, B::Left, p, 0}, {A::Click, B::Left, p, 0}}}}},
      {"wheel and motion",
       {{0, {K::Press, B::WheelUp, p, 0}, {{A::WheelUp, B::WheelUp, p, 0}}},
        {1, {K::Press, B::WheelDown, q, 0}, {{A::WheelDown, B::WheelDown, q, 0}}},
        {2, {K::Press, B::WheelLeft, q, 0}, {}},
        {3, {K::Motion, B::None, q, 0}, {{A::Move, B::None, q, 0}}}}},
  };
  for (const Case& c : cases) {
    // A fresh application for each case, so no remembered press or click time leaks into the next
    // one.
    Fixture f;
    for (const Step& s : c.steps) {
      // Cleared before each step, so that the comparison covers the actions of this report alone.
      f.root->mouse.clear();
      // The clock must be set before the report is handled, since the interval is judged during
      // handling.
      f.now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(s.atMs);
      f.app.handleEvent(s.report);
      EXPECT_EQ(f.root->mouse, s.actions) << c.name << " at " << s.atMs << " ms";
    }
  }
}

TEST(Application, MouseHandlersMoveTheFocus) {
  Fixture f;
  // Starts without a focus, so that only the press can have set it.
  f.app.setFocus(nullptr);
  f.app.handleEvent(
      screen::Mouse{screen::Mouse::Kind::Press, screen::MouseButton::Left, {1, 1}, 0});
  EXPECT_EQ(f.app.focus(), f.root.get());
  // The frame drawn for the same event already shows the new focus.
  EXPECT_EQ(f.terminal.lastFrame().rowText(0), "F         ");
}

TEST(Application, HangupStops) {
  Fixture f;
  f.app.handleEvent(screen::Hangup{});
  EXPECT_TRUE(f.app.stopped());
}

TEST(Application, RunDrawsFirstThenHandlesEventsUntilStopped) {
  Fixture f;
  f.terminal.push(screen::Key::character(U'x'));
  f.terminal.push(screen::Hangup{});
  // Still queued when the hangup stops the loop, so it must not reach the widget.
  f.terminal.push(screen::Key::character(U'y'));
  f.app.run();
  EXPECT_EQ(f.terminal.frameCount(), 2u);  // the first frame, then after 'x'
  EXPECT_EQ(f.root->keys, (std::vector<screen::Key>{screen::Key::character(U'x')}));
}

TEST(Application, QueuedFunctionRunsOnTheLoopAndItsEnqueuerWaitsForIt) {
  Fixture f;
  // These need no lock: the worker reads `ran` only after queueUpdateDraw has returned, and this
  // thread reads the results only after the join.
  std::thread::id ranOn;
  bool ranBeforeReturn = false;
  bool ran = false;
  std::thread worker([&] {
    f.app.queueUpdateDraw([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
      // Without this, run() would wait for more input and the join below would never be reached.
      f.app.stop();
    });
    ranBeforeReturn = ran;
  });
  f.app.run();  // blocks in readEvent until the queue wakes it
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(ranBeforeReturn);
  // At least the first frame and the one that queueUpdateDraw asks for.
  EXPECT_GE(f.terminal.frameCount(), 2u);
}

TEST(Application, UpdateQueueHoldsAtMostItsCapacityAndEnqueuersWaitForTheirFunction) {
  Fixture f;
  // Must exceed the capacity: of 150 threads, 100 fill the queue and 50 have to wait for room.
  constexpr int threads = 150;
  std::atomic<int> returned{0};
  std::atomic<int> returnedEarly{0};
  // Elements are char rather than bool because std::vector<bool> packs its elements into shared
  // bytes, and a worker reading its own flag would then race with this thread writing another.
  std::vector<char> ran(threads, 0);  // written on this (the UI) thread only
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      // `i` is copied at both levels, because the loop variable changes while the threads are
      // running.
      f.app.queueUpdate([&, i] { ran[i] = 1; });
      // Counted here and checked after the joins: a zero flag would mean that queueUpdate returned
      // before its function had run.
      if (!ran[i]) ++returnedEarly;
      ++returned;
    });
  }
  // Nobody runs the queue yet: it fills up to its capacity and every enqueuer stays blocked.
  while (f.app.pendingCount() < Application::queueCapacity) std::this_thread::yield();
  EXPECT_EQ(f.app.pendingCount(), Application::queueCapacity);
  EXPECT_EQ(returned.load(), 0);

  std::size_t total = 0;
  // One pass cannot be enough, as the queue holds at most 100 of the 150 functions. Each pass
  // makes room for blocked enqueuers, and the loop goes on until every function has run, since
  // otherwise the joins would hang.
  while (total < threads) {
    EXPECT_LE(f.app.pendingCount(), Application::queueCapacity);
    total += f.app.runQueued();
    std::this_thread::yield();
  }
  // A worker raises `returned` some time after its function ran, so the counters are final only
  // after the joins.
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(total, static_cast<std::size_t>(threads));
  EXPECT_EQ(returned.load(), threads);
  EXPECT_EQ(returnedEarly.load(), 0);
  EXPECT_EQ(f.app.pendingCount(), 0u);
}

}  // namespace
}  // namespace tui

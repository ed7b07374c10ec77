#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "screen/terminal.h"
#include "tui/widget.h"

namespace tui {

/// The event loop: draws the root full screen, reads events, offers keys to the global key
/// capture and then to the focused widget, gives pasted text to the focused widget alone,
/// routes mouse actions into the root, and runs functions queued by other threads between
/// events.
class Application {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  /// Functions waiting in the update queue at the most; further enqueuers wait for room.
  static constexpr std::size_t queueCapacity = 100;
  /// A release this soon after the previous click is a double click.
  static constexpr std::chrono::milliseconds doubleClickInterval{500};

  explicit Application(screen::Terminal& terminal, Clock clock = std::chrono::steady_clock::now);

  void setRoot(std::shared_ptr<Widget> root);
  /// Sees every key first; returns true to swallow it.
  void setInputCapture(std::function<bool(const screen::Key&)> capture) {
    capture_ = std::move(capture);
  }
  void setFocus(Widget* widget) { focus_ = widget; }
  Widget* focus() const { return focus_; }

  /// From any thread but the UI thread: runs fn on the UI thread and returns once it has run.
  /// While queueCapacity functions are waiting, it first waits for room. Never returns if the
  /// application stops first (the process is expected to end then); never call it from the UI
  /// thread, which would wait for itself.
  void queueUpdate(std::function<void()> fn);
  /// queueUpdate, then a redraw.
  void queueUpdateDraw(std::function<void()> fn);

  /// Runs until stop(): draws, then waits for input, a resize or a queued function (no polling).
  void run();
  /// Ends run() after the current event; UI thread (or a function it runs).
  void stop();
  bool stopped() const { return stopped_; }

  /// Composes the whole screen anew and presents it; then runs what was waiting for the frame
  /// (afterNextDraw).
  void draw();
  /// UI thread: runs fn once, right after the next frame has gone to the terminal. For work
  /// that would hold that frame up, such as starting a background task that starts a program.
  void afterNextDraw(std::function<void()> fn) { afterDraw_.push_back(std::move(fn)); }
  /// How many times draw() has begun a frame so far (any thread). A frame begun after a
  /// widget changed shows the change.
  std::uint64_t drawCount() const { return drawCount_.load(); }
  /// How many events (keys, pastes, mouse reports, resizes) were handled so far: what one event
  /// causes shares its number. UI thread only.
  std::uint64_t eventCount() const { return eventCount_; }
  /// Whether the event or the queueUpdateDraw function being handled now is followed by a
  /// frame that has not begun yet (any thread): a change made now will be shown by it.
  bool drawDue() const { return drawDue_.load(); }

  /// For the UI thread while it is busy outside the loop (a blocking call): an event that has
  /// already arrived, without waiting, for the caller to look at; nothing when none has. The
  /// event is not handled.
  std::optional<screen::Event> pollEvent() { return terminal_.pollEvent(); }
  /// Readable while an event may be waiting for pollEvent() (see screen::Terminal::eventFd);
  /// -1 when there is no such descriptor.
  int eventFd() const { return terminal_.eventFd(); }
  /// Drops the input that arrived and was not handled (typed while the screen was frozen).
  void discardInput() { terminal_.discardInput(); }

  /// One event as run() would handle it: for headless tests.
  void handleEvent(const screen::Event& event);
  /// Most events that already arrived run() handles before it draws the next frame.
  static constexpr int maxEventsPerFrame = 256;
  /// Runs the queued functions waiting now; returns how many ran: for headless tests.
  std::size_t runQueued();
  /// The last frame drawn.
  const screen::CellGrid& frame() const { return frame_; }
  /// Functions waiting in the update queue now (any thread).
  std::size_t pendingCount() const;

 private:
  struct QueuedUpdate {
    std::function<void()> fn;
    bool done = false;  ///< set under queueMutex_ once fn has run
  };

  /// Gives one event to the widgets, without drawing.
  void dispatch(const screen::Event& event);
  void handleMouse(const screen::Mouse& mouse);
  void dispatch(const screen::MouseEvent& event);

  screen::Terminal& terminal_;
  Clock clock_;
  std::shared_ptr<Widget> root_;
  Widget* focus_ = nullptr;
  std::function<bool(const screen::Key&)> capture_;
  bool stopped_ = false;
  screen::CellGrid frame_;
  std::vector<std::function<void()>> afterDraw_;
  std::atomic<std::uint64_t> drawCount_{0};
  std::uint64_t eventCount_ = 0;
  std::atomic<bool> drawDue_{false};

  // Click detection: the last press of a button, and when the last click was reported.
  std::optional<screen::Mouse> press_;
  std::optional<std::chrono::steady_clock::time_point> lastClick_;

  // The update queue, shared with the enqueuing threads.
  mutable std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::shared_ptr<QueuedUpdate>> queue_;
};

}  // namespace tui

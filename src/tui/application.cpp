#include "tui/application.h"

#include <utility>

namespace tui {

Application::Application(Terminal& terminal, Clock clock)
    : terminal_(terminal), clock_(std::move(clock)) {}

void Application::setRoot(std::shared_ptr<Widget> root) { root_ = std::move(root); }

void Application::queueUpdate(std::function<void()> fn) {
  auto update = std::make_shared<QueuedUpdate>();
  update->fn = std::move(fn);
  std::unique_lock lock(queueMutex_);
  queueChanged_.wait(lock, [&] { return queue_.size() < queueCapacity; });
  queue_.push_back(update);
  terminal_.wake();
  // After stop() nothing runs the queue any more, so this wait never ends; the process is on
  // its way out and the thread is abandoned with it.
  queueChanged_.wait(lock, [&] { return update->done; });
}

void Application::queueUpdateDraw(std::function<void()> fn) {
  queueUpdate([this, fn = std::move(fn)] {
    drawDue_ = true;
    fn();
    draw();
  });
}

std::size_t Application::pendingCount() const {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

std::size_t Application::runQueued() {
  std::deque<std::shared_ptr<QueuedUpdate>> batch;
  {
    std::lock_guard lock(queueMutex_);
    batch.swap(queue_);
  }
  if (batch.empty()) return 0;
  queueChanged_.notify_all();  // room for the enqueuers waiting for it
  std::size_t ran = 0;
  for (const auto& update : batch) {
    // Once stopped, the remaining enqueuers stay blocked, as after any stop.
    if (stopped_) break;
    update->fn();
    ++ran;
    {
      std::lock_guard lock(queueMutex_);
      update->done = true;
    }
    queueChanged_.notify_all();
  }
  return ran;
}

void Application::run() {
  draw();
  while (!stopped_) {
    runQueued();
    if (stopped_) break;
    // Blocks until input, a resize, or wake() from queueUpdate: the loop never polls.
    std::optional<Event> event = terminal_.readEvent();
    if (!event) continue;
    // Input that has already arrived (a held key, a fast typist, keys pasted without brackets)
    // is handled before the frame is drawn: one frame for the burst instead of one per key,
    // which would cost far more than the keys. Bounded, so that the screen still moves.
    for (int handled = 1; !stopped_; ++handled) {
      dispatch(*event);
      if (handled == maxEventsPerFrame) break;
      event = terminal_.pollEvent();
      if (!event) break;
      // What came before the end of the input is shown, as it would have been one by one.
      if (std::holds_alternative<Hangup>(*event)) draw();
    }
    if (!stopped_) draw();
  }
}

void Application::stop() {
  stopped_ = true;
  terminal_.wake();
}

void Application::draw() {
  ++drawCount_;
  drawDue_ = false;
  const Size size = terminal_.size();
  frame_.resize(size, screenStyle());
  frame_.setCursor(std::nullopt);
  if (root_) {
    root_->setRect({0, 0, size.width, size.height});
    root_->draw(frame_, focus_);
  }
  terminal_.present(frame_);
  // Taken out first: what runs here may ask for the next frame again.
  for (const auto& fn : std::exchange(afterDraw_, {})) fn();
}

void Application::handleEvent(const Event& event) {
  dispatch(event);
  // A resize needs nothing but the redraw, which reads the new size.
  if (!stopped_) draw();
}

void Application::dispatch(const Event& event) {
  ++eventCount_;
  drawDue_ = true;
  if (const Key* key = std::get_if<Key>(&event)) {
    if (!(capture_ && capture_(*key)) && focus_ != nullptr) {
      focus_->handleKey(*key, [this](Widget* w) { focus_ = w; });
    }
  } else if (const Paste* paste = std::get_if<Paste>(&event)) {
    // Not offered to the key capture: pasted text is never a command.
    if (focus_ != nullptr) focus_->handlePaste(paste->text);
  } else if (const Mouse* mouse = std::get_if<Mouse>(&event)) {
    handleMouse(*mouse);
  } else if (std::holds_alternative<Hangup>(event)) {
    stop();
  }
}

void Application::handleMouse(const Mouse& mouse) {
  MouseEvent out{MouseAction::Move, mouse.button, mouse.pos, mouse.mods};
  switch (mouse.kind) {
    case Mouse::Kind::Motion:
      dispatch(out);
      return;
    case Mouse::Kind::Press:
      if (mouse.button == MouseButton::WheelUp || mouse.button == MouseButton::WheelDown) {
        out.action =
            mouse.button == MouseButton::WheelUp ? MouseAction::WheelUp : MouseAction::WheelDown;
        dispatch(out);
        return;
      }
      if (mouse.button == MouseButton::WheelLeft || mouse.button == MouseButton::WheelRight) {
        return;  // no widget scrolls sideways
      }
      press_ = mouse;
      out.action = MouseAction::Press;
      dispatch(out);
      return;
    case Mouse::Kind::Release: {
      // Some terminals do not say which button was released: it is the one pressed.
      if (out.button == MouseButton::None && press_) out.button = press_->button;
      out.action = MouseAction::Release;
      dispatch(out);
      const auto now = clock_();
      if (lastClick_ && now - *lastClick_ <= doubleClickInterval) {
        // The double click replaces the click; the release after it starts afresh.
        lastClick_.reset();
        press_.reset();
        out.action = MouseAction::DoubleClick;
        dispatch(out);
        return;
      }
      const bool click = press_ && press_->button == out.button && press_->pos == mouse.pos;
      press_.reset();
      if (!click) return;
      lastClick_ = now;
      out.action = MouseAction::Click;
      dispatch(out);
      return;
    }
  }
}

void Application::dispatch(const MouseEvent& event) {
  if (root_) root_->handleMouse(event, [this](Widget* w) { focus_ = w; });
}

}  // namespace tui

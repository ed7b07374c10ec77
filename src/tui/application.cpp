#include "tui/application.h"

#include <utility>

namespace tui {

Application::Application(screen::Terminal& terminal, Clock clock)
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
    std::optional<screen::Event> event = terminal_.readEvent();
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
      if (std::holds_alternative<screen::Hangup>(*event)) draw();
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
  const screen::Size size = terminal_.size();
  frame_.resize(size, screen::screenStyle());
  frame_.setCursor(std::nullopt);
  if (root_) {
    root_->setRect({0, 0, size.width, size.height});
    root_->draw(frame_, focus_);
  }
  terminal_.present(frame_);
  // Taken out first: what runs here may ask for the next frame again.
  for (const auto& fn : std::exchange(afterDraw_, {})) fn();
}

void Application::handleEvent(const screen::Event& event) {
  dispatch(event);
  // A resize needs nothing but the redraw, which reads the new size.
  if (!stopped_) draw();
}

void Application::dispatch(const screen::Event& event) {
  ++eventCount_;
  drawDue_ = true;
  if (const screen::Key* key = std::get_if<screen::Key>(&event)) {
    if (!(capture_ && capture_(*key)) && focus_ != nullptr) {
      focus_->handleKey(*key, [this](Widget* w) { focus_ = w; });
    }
  } else if (const screen::Paste* paste = std::get_if<screen::Paste>(&event)) {
    // Not offered to the key capture: pasted text is never a command.
    if (focus_ != nullptr) focus_->handlePaste(paste->text);
  } else if (const screen::Mouse* mouse = std::get_if<screen::Mouse>(&event)) {
    handleMouse(*mouse);
  } else if (std::holds_alternative<screen::Hangup>(event)) {
    stop();
  }
}

void Application::handleMouse(const screen::Mouse& mouse) {
  screen::MouseEvent out{screen::MouseAction::Move, mouse.button, mouse.pos, mouse.mods};
  switch (mouse.kind) {
    case screen::Mouse::Kind::Motion:
      dispatch(out);
      return;
    case screen::Mouse::Kind::Press:
      if (mouse.button == screen::MouseButton::WheelUp ||
          mouse.button == screen::MouseButton::WheelDown) {
        out.action = mouse.button == screen::MouseButton::WheelUp ? screen::MouseAction::WheelUp
                                                                  : screen::MouseAction::WheelDown;
        dispatch(out);
        return;
      }
      if (mouse.button == screen::MouseButton::WheelLeft ||
          mouse.button == screen::MouseButton::WheelRight) {
        return;  // no widget scrolls sideways
      }
      press_ = mouse;
      out.action = screen::MouseAction::Press;
      dispatch(out);
      return;
    case screen::Mouse::Kind::Release: {
      // Some terminals do not say which button was released: it is the one pressed.
      if (out.button == screen::MouseButton::None && press_) out.button = press_->button;
      out.action = screen::MouseAction::Release;
      dispatch(out);
      const auto now = clock_();
      if (lastClick_ && now - *lastClick_ <= doubleClickInterval) {
        // The double click replaces the click; the release after it starts afresh.
        lastClick_.reset();
        press_.reset();
        out.action = screen::MouseAction::DoubleClick;
        dispatch(out);
        return;
      }
      const bool click = press_ && press_->button == out.button && press_->pos == mouse.pos;
      press_.reset();
      if (!click) return;
      lastClick_ = now;
      out.action = screen::MouseAction::Click;
      dispatch(out);
      return;
    }
  }
}

void Application::dispatch(const screen::MouseEvent& event) {
  if (root_) root_->handleMouse(event, [this](Widget* w) { focus_ = w; });
}

}  // namespace tui

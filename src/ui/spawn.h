#pragma once

#include <functional>

namespace ui {

/// Starts a background task. Tasks may block on the application's update queue for as long as
/// the application runs, and forever once it has stopped.
using Spawn = std::function<void(std::function<void()>)>;

/// Every task on a detached thread of its own; a thread whose task is done waits for a later
/// task (a few threads at most) rather than ending, so that most tasks start on a waiting
/// thread instead of a new one.
Spawn detachedThreads();

}  // namespace ui

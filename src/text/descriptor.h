#pragma once

#include <unistd.h>

#include <utility>

namespace text {

/// Closes a file descriptor at scope exit, unless it was released. The floor's one guard of a
/// descriptor: every layer that opens one holds it in this.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  ~Descriptor() {
    // Nothing can be done about a failed close here; a caller that must know calls close().
    if (fd_ >= 0) (void)::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) (void)::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  /// Closes it now; 0, or -1 with errno set.
  int close() { return ::close(release()); }

 private:
  int fd_;
};

}  // namespace text

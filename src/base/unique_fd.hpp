#pragma once

// A POSIX file descriptor owned by one scope.

#include <unistd.h>

#include <utility>

namespace cinevola {

// Closes and forgets the descriptor. Never retried on EINTR: Linux has released it already.
inline void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close_fd(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() { close_fd(fd_); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace cinevola

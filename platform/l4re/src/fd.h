// An owned file descriptor.
#pragma once

#include <unistd.h>

#include <memory>

namespace l4host {

// Closes its descriptor when destroyed or reset; a move leaves -1 behind, so just one owner closes
// it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd const &) = delete;
  Fd &operator=(Fd const &) = delete;
  Fd(Fd &&o) noexcept : fd_(o.release()) {}
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // The old descriptor is closed first, so fd must not be the number already held.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

using Shared_fd = std::shared_ptr<Fd>;

// A negative fd gives a null pointer.
inline Shared_fd share_fd(int fd) { return fd >= 0 ? std::make_shared<Fd>(fd) : nullptr; }

}  // namespace l4host

// The normal world's files as the key server uses them: the calls of the
// normal-world file client (open with Linux flag values, read, write,
// close, unlink, size), each 0 or more on success and negative on failure.
#pragma once

#include <stddef.h>

namespace seckey {

enum : int {
  kNwReadWrite = 0x2,
  kNwCreate = 0x40,
  kNwExclusive = 0x80,
  kNwAppend = 0x400,
  kNwDsync = 0x1000,
};

class Nw_files {
 public:
  virtual ~Nw_files() = default;
  virtual int open(char const *path, int flags, unsigned mode) = 0;
  virtual int read(int fd, void *buf, size_t len) = 0;
  virtual int write(int fd, void const *buf, size_t len) = 0;
  virtual int close(int fd) = 0;
  virtual int unlink(char const *path) = 0;
  virtual long size(int fd) = 0;
};

// The file access this task runs with: the normal-world file client.
Nw_files &nw_files();

// Closes a descriptor of nw_files() when it goes out of scope.
class Nw_fd {
 public:
  explicit Nw_fd(int fd) : fd_(fd) {}
  ~Nw_fd() {
    if (fd_ >= 0) nw_files().close(fd_);
  }
  Nw_fd(Nw_fd const &) = delete;
  Nw_fd &operator=(Nw_fd const &) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace seckey

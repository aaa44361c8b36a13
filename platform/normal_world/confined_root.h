// A folder that stands for the normal world's file system. Every path the
// TEE names resolves inside it: a leading '/' means the folder itself, a
// ".." component is refused and no symbolic link is followed, so nothing
// outside can be reached, whatever the path says.
#pragma once

#include <string>

#include <unistd.h>

namespace nw {

// A descriptor closed when it goes out of scope; negative values are
// -errno and own nothing.
class Unique_fd {
 public:
  explicit Unique_fd(int fd) : fd_(fd) {}
  ~Unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Unique_fd(Unique_fd const &) = delete;
  Unique_fd &operator=(Unique_fd const &) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class Confined_root {
 public:
  // Takes ownership of dir_fd, an open directory.
  explicit Confined_root(int dir_fd) : root_(dir_fd) {}
  ~Confined_root();
  Confined_root(Confined_root const &) = delete;
  Confined_root &operator=(Confined_root const &) = delete;

  // Opens the folder that holds the path's last component and stores that
  // component in *name (empty when the path names the root itself). The
  // caller closes the descriptor. -errno on failure.
  int parent(std::string const &path, std::string *name) const;
  // open(2) of the path inside the folder. A descriptor, or -errno.
  int open(std::string const &path, int flags, unsigned mode) const;

 private:
  int root_;
};

}  // namespace nw

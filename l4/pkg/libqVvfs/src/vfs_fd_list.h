// The descriptors this task opened through the library: a circular doubly
// linked list with a head node, newest first.
#pragma once

#include <stdint.h>

namespace vfs {

struct vfs_fd_record {
  vfs_fd_record *next;
  vfs_fd_record *prev;
  int fd;
  int flags;
  int mode;
  int error;  // the last errno the normal world gave for fd
};
static_assert(sizeof(void *) != 4 || sizeof(vfs_fd_record) == 24, "record layout on the TEE");

class Fd_list {
 public:
  Fd_list() { head_.next = head_.prev = &head_; }
  ~Fd_list();
  Fd_list(Fd_list const &) = delete;
  Fd_list &operator=(Fd_list const &) = delete;

  // false when no memory was left for the record.
  bool add(int fd, int flags, int mode);
  vfs_fd_record *find(int fd);
  void remove(int fd);

 private:
  vfs_fd_record head_ = {};
};

}  // namespace vfs

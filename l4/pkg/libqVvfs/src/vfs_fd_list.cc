/*
 * The embedded head closes the ring, so linking and unlinking need no end-of-list cases.
 */
#include "vfs_fd_list.h"

#include <new>

namespace vfs {

Fd_list::~Fd_list() {
  while (head_.next != &head_) remove(head_.next->fd);
}

bool Fd_list::add(int fd, int flags, int mode) {
  auto *r = new (std::nothrow) vfs_fd_record{head_.next, &head_, fd, flags, mode, 0};
  if (!r) return false;
  head_.next->prev = r;
  head_.next = r;
  return true;
}

// A second record for the same fd hides the older one, since the newest is met first.
vfs_fd_record *Fd_list::find(int fd) {
  for (vfs_fd_record *r = head_.next; r != &head_; r = r->next)
    if (r->fd == fd) return r;
  return nullptr;
}

void Fd_list::remove(int fd) {
  vfs_fd_record *r = find(fd);
  if (!r) return;
  r->prev->next = r->next;
  r->next->prev = r->prev;
  delete r;
}

}  // namespace vfs

// The library's state in this task and its internal steps: the system-wide
// lock, the mapping of the normal world's file page and the call that has
// the normal world carry out the request written into it.
#pragma once

#include <l4/sys/types.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "vfs_fd_list.h"

namespace vfs {

struct State {
  unsigned long vfs_lock = 0;  // the semaphore "TZ_vfs"
  bool lock_created = false;
  std::atomic<bool> holding{false};  // a thread of this task holds the lock
  pthread_t holder{};                // that thread, valid while holding
  std::atomic<bool> bounded{false};  // crash mode: no wait without end
  l4_addr_t page = 0;  // the mapped file page, 0 while not mapped
  uint32_t page_size = 0;
  int mapped = 0;
  int error = 0;  // the last errno the normal world gave
  Fd_list fds;
};

State &state();

// Waits for the lock at most 20 s (about 1 s in crash mode): 0, or -1
// when there is no lock or the wait failed or ran out.
int __require_vfs_lock();
void __release_vfs_lock();
// Obtains and maps the page; leaves mapped at 0 on failure.
void __map_vfs_share_memory();
void __unmap_vfs_share_memory();
// TZ_vfs operation 2: the answer's word (0), or -1 on failure (also when
// the normal world does not answer within 5 s in crash mode).
int __call_vfs_server();

}  // namespace vfs

// The task's library state, and what happens when the library is loaded
// (the lock is created or opened) and unloaded (the page is unmapped).
#include "vfs_state.h"

#include <qv_sem.h>

#include "vfs_log.h"

namespace vfs {

namespace {

State g_state;

constexpr unsigned long kCrashLockWaitMs = 1000;
// A file call that cannot get the lock in this time fails as busy: well
// within the loader's 30 s bound on a TA's request, so a TA whose file call
// waits behind others answers its caller instead of being ended, and twice
// the semaphore service's default 10 s hold bound, within which a waiter
// first in line is served.
constexpr unsigned long kLockWaitMs = 20000;

// Defined after g_state so it ends first: the unload still sees the state.
struct Lifecycle {
  Lifecycle() {
    // __setup
    State &s = g_state;
    if (qv_cre_sem(&s.vfs_lock, 1, 1, "TZ_vfs") < 0) {
      VFS_ERR("failed to create vfs lock\n");
      return;
    }
    s.lock_created = true;
  }
  // The semaphore is left in place: every task of the TEE shares it, and
  // deleting it when one task ends would take the lock from the others.
  ~Lifecycle() { __unmap_vfs_share_memory(); }
};

Lifecycle g_lifecycle;

}  // namespace

State &state() { return g_state; }

// Only the faulting thread's own hold is given back: another thread that
// holds the lock is still running and releases it itself.
void crash_mode() {
  State &s = g_state;
  s.bounded = true;
  if (s.holding && pthread_equal(s.holder, pthread_self())) {
    VFS_WARN("giving back the vfs lock of a faulted operation\n");
    __release_vfs_lock();
  }
}

int __require_vfs_lock() {
  State &s = g_state;
  if (!s.lock_created) {
    VFS_ERR("invalid vfs lock\n");
    return -1;
  }
  unsigned long wait = s.bounded ? kCrashLockWaitMs : kLockWaitMs;
  if (qv_wai_sem(s.vfs_lock, 1, wait) != 0) {
    VFS_ERR("failed to wait vfs lock\n");
    return -1;
  }
  s.holder = pthread_self();
  s.holding = true;
  return 0;
}

void __release_vfs_lock() {
  g_state.holding = false;
  int err = qv_sig_sem(g_state.vfs_lock, 1);
  if (err != 0) VFS_WARN("release vfs lock, err=%d\n", err);
}

}  // namespace vfs

extern "C" void ORLO_VFS_crash_mode(void) { vfs::crash_mode(); }

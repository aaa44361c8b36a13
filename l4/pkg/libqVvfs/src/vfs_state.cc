// The task's library state, and what happens when the library is loaded
// (the lock is created or opened) and unloaded (the page is unmapped).
#include "vfs_state.h"

#include <qv_sem.h>

#include "vfs_log.h"

namespace vfs {

namespace {

State g_state;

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

int __require_vfs_lock() {
  State &s = g_state;
  if (!s.lock_created) {
    VFS_ERR("invalid vfs lock\n");
    return -1;
  }
  if (qv_wai_sem(s.vfs_lock, 1, QV_SEM_WAIT_FOREVER) != 0) {
    VFS_ERR("failed to wait vfs lock\n");
    return -1;
  }
  return 0;
}

void __release_vfs_lock() {
  int err = qv_sig_sem(g_state.vfs_lock, 1);
  if (err != 0) VFS_WARN("release vfs lock, err=%d\n", err);
}

}  // namespace vfs

// The normal world's file page: its address from TZ_vfs operation 1, mapped
// once through memory_client_ns; and TZ_vfs operation 2, which returns when
// the normal world has carried out the request in the page.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <qv_pf_mm.h>
#include <tz_vfs_protocol.h>
#include <vfs_shm_request.h>

#include "vfs_log.h"
#include "vfs_state.h"

namespace vfs {

namespace {

constexpr l4_uint32_t kMapFlags = 5;
// About 5 s (610 << 13 us) for each phase of a crash-mode call.
constexpr unsigned kCrashCallMant = 610, kCrashCallExp = 13;

l4_cap_idx_t vfs_cap() {
  l4_cap_idx_t c = l4re_env_get_cap("TZ_vfs");
  if (l4_is_invalid_cap(c) || l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c)) != 1) {
    VFS_ERR("invalid TZ_vfs cap\n");
    return L4_INVALID_CAP;
  }
  return c;
}

}  // namespace

void __map_vfs_share_memory() {
  l4_cap_idx_t srv = vfs_cap();
  if (l4_is_invalid_cap(srv)) return;
  VFS_INFO("enter\n");
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
  mr[0] = TZ_VFS_OP_GET_PAGE;
  l4_msgtag_t t = l4_ipc_call(srv, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  // Label 19: the normal world has not announced its page yet; the next
  // operation asks again.
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0 || l4_msgtag_words(t) < 3) {
    VFS_ERR("failed to get VFS share memory physical address\n");
    return;
  }
  l4_uint64_t pa = l4_uint64_t(l4_uint32_t(mr[0])) | l4_uint64_t(l4_uint32_t(mr[1])) << 32;
  l4_uint32_t size = l4_uint32_t(mr[2]);
  VFS_INFO("vfs shm pa 0x%llx, size 0x%x\n", (unsigned long long)pa, size);
  // Every request may fill the page up to a full chunk.
  if (size < VFS_PAGE_MIN) {
    VFS_ERR("VFS share memory too small (0x%x)\n", size);
    return;
  }
  l4_addr_t va = 0;
  if (qv_pf_mm_map_ns(pa, size, kMapFlags, &va) != 0) {
    VFS_ERR("failed to map VFS share memory\n");
    return;
  }
  State &s = state();
  s.page = va;
  s.page_size = size;
  s.mapped = 1;
  VFS_INFO("vfs shm va 0x%lx\n", (unsigned long)va);
  VFS_INFO("leave\n");
}

void __unmap_vfs_share_memory() {
  State &s = state();
  VFS_INFO("enter\n");
  if (!s.mapped) {
    VFS_INFO("map_count == 0, ignore unmap vfs share memory\n");
    return;
  }
  if (qv_pf_mm_unmap_ns(s.page) != 0) VFS_ERR("failed to unmap vfs share memory\n");
  s.page = 0;
  s.page_size = 0;
  s.mapped = 0;
  VFS_INFO("leave\n");
}

int __call_vfs_server() {
  l4_cap_idx_t srv = vfs_cap();
  if (l4_is_invalid_cap(srv)) return -1;
  VFS_INFO("enter\n");
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
  mr[0] = TZ_VFS_OP_CALL;
  // In crash mode the lock is held across this call: it must end.
  l4_timeout_t to = state().bounded ? l4_timeout(l4_timeout_rel(kCrashCallMant, kCrashCallExp),
                                                 l4_timeout_rel(kCrashCallMant, kCrashCallExp))
                                    : L4_IPC_NEVER;
  l4_msgtag_t t = l4_ipc_call(srv, u, l4_msgtag(0, 1, 0, 0), to);
  // A refusal (negative label) or an answer without its word means the
  // normal world did not carry the request out; the page still holds the
  // request, which must not be read as its answer.
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) < 0 || l4_msgtag_words(t) < 1) {
    VFS_ERR("failed to call vfs server\n");
    return -1;
  }
  int ret = int(l4_uint32_t(mr[0]));
  VFS_INFO("leave, ret %d\n", ret);
  return ret;
}

}  // namespace vfs

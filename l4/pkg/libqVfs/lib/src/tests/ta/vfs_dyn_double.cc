// vfs_dyn_double: a test double of the storage server's dynamic-partition
// service for the TA test, serving "sst_dyn_creat" of its capability table.
// An allocation (word 256) is answered with its own "sst_client" gate as
// the TA's file partition gate (the TA test has one TA at a time); a
// release (257) with label 0. Runs until it is stopped.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <sst_request.h>

int main() {
  l4_cap_idx_t gate = l4re_env_get_cap("sst_dyn_creat");
  l4_cap_idx_t part = l4re_env_get_cap("sst_client");
  if (l4_is_invalid_cap(gate) || l4_is_invalid_cap(part)) return 2;
  if (l4_error(l4_ipc_gate_bind_thread(gate, L4RE_MAIN_THREAD_CAP, 0x10)) < 0) return 3;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (tag.has_error()) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    l4_msgtag_t reply = l4_msgtag(-22, 0, 0, 0);
    if (tag.words() >= 1 && mr[0] == SST_DYN_OP_ALLOC) {
      mr[0] = L4_ITEM_MAP;
      mr[1] = l4_obj_fpage(part, 0, L4_CAP_FPAGE_RWS).raw;
      reply = l4_msgtag(0, 0, 1, 0);
    } else if (tag.words() >= 1 && mr[0] == SST_DYN_OP_FREE) {
      reply = l4_msgtag(0, 0, 0, 0);
    }
    tag = l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0);
  }
}

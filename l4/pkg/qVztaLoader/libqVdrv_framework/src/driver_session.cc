// Driver_session records: two capability slots each, released at close.
#include "driver_session_priv.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/task.h>
#include <string.h>

#include <new>

// Returns null unless both slots and the record are obtained; whatever was already taken is given
// back first. The slots are still empty here and get their capabilities during the open.
Driver_session *Driver_session::create() {
  l4_cap_idx_t gate = l4re_util_cap_alloc();
  l4_cap_idx_t ds = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(gate) || l4_is_invalid_cap(ds)) {
    if (l4_is_valid_cap(gate)) l4re_util_cap_free(gate);
    if (l4_is_valid_cap(ds)) l4re_util_cap_free(ds);
    return nullptr;
  }
  Driver_session *s = new (std::nothrow) Driver_session;
  if (!s) {
    l4re_util_cap_free(gate);
    l4re_util_cap_free(ds);
    return nullptr;
  }
  // The links start out pointing at the record itself rather than at null.
  for (auto &l : s->link) l = s;
  s->service_gate = gate;
  s->usermap_ds = ds;
  memset(&s->client, 0, sizeof(s->client));
  return s;
}

namespace {

// The capability is unmapped before its slot is freed; otherwise the next user of the slot could
// find the old capability in it.
void release_slot(l4_cap_idx_t cap) {
  if (l4_is_invalid_cap(cap)) return;
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWS), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(cap);
}

}  // namespace

// The slots go first because their indices are stored in the record. Null is accepted.
void drel_session_release(Driver_session *s) {
  if (!s) return;
  release_slot(s->usermap_ds);
  release_slot(s->service_gate);
  delete s;
}

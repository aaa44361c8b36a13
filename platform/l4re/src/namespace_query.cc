// The client side of the name-space protocol: one query into a slot.
#include <l4/re/env.h>
#include <l4/re/namespace.h>
#include <l4/sys/task.h>

extern "C" long l4re_ns_query(l4_cap_idx_t ns, const char *name, unsigned len, l4_cap_idx_t slot,
                              l4_timeout_t timeout) {
  if (l4_is_invalid_cap(slot)) return -L4_EINVAL;
  l4_utcb_t *u = l4_utcb();
  l4_msg_regs_t *m = l4_utcb_mr_u(u);
  m->mr[0] = L4RE_NS_OP_QUERY;
  unsigned pos = 4;
  if (l4re_msg_put_string(m, &pos, name, len) != 0) return -L4_ERANGE;
  l4_buf_regs_t *b = l4_utcb_br_u(u);
  b->bdr = 0;
  b->br[0] = (slot & ~0xFFFUL) | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_msgtag_t t =
      l4_ipc_call(ns, u, l4_msgtag(L4RE_PROTO_NAMESPACE, l4re_msg_words(pos), 0, 0), timeout);
  long r = l4_error_u(t, u);
  if (r != 0) return r;
  // An object that could not travel leaves the slot empty.
  if (t.items() < 1 || l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, slot)) != 1)
    return -L4_EBADPROTO;
  return 0;
}

/* The client of the security manager's verification service VSD: one query
 * (name-space label 0x4001, operation 0, the package identifier and the
 * UUID text as length-prefixed strings) whose answer carries the verified
 * image's dataspace into the caller's slot. */
#include <l4/re/env.h>
#include <l4/re/msg_string.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <string.h>

#include "sec_manager_verify.h"

enum { VSD_LABEL = 0x4001, VSD_OP_QUERY = 0 };

int open_verified_ta(const char *package, const char *uuid_text, l4_cap_idx_t *slot) {
  if (!package || !uuid_text || !slot || l4_is_invalid_cap(*slot)) return -L4_EINVAL;
  l4_cap_idx_t vsd = l4re_env_get_cap("VSD");
  if (l4_is_invalid_cap(vsd)) return -L4_ENOENT;

  l4_utcb_t *u = l4_utcb();
  l4_msg_regs_t *m = l4_utcb_mr_u(u);
  m->mr[0] = VSD_OP_QUERY;
  unsigned pos = 4;
  if (l4re_msg_put_string(m, &pos, package, (unsigned)strnlen(package, L4RE_MSG_BYTES)) != 0 ||
      l4re_msg_put_string(m, &pos, uuid_text, (unsigned)strnlen(uuid_text, L4RE_MSG_BYTES)) != 0)
    return -L4_ERANGE;
  l4_buf_regs_t *b = l4_utcb_br_u(u);
  b->bdr = 0;
  b->br[0] = (*slot & ~0xFFFUL) | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;

  l4_msgtag_t t = l4_ipc_call(vsd, u, l4_msgtag(VSD_LABEL, l4re_msg_words(pos), 0, 0), L4_IPC_NEVER);
  long r = l4_error_u(t, u);
  if (r != 0) return (int)r;
  /* Success carries the image; an answer without it is no image. */
  if (l4_msgtag_items(t) < 1 || l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, *slot)) != 1)
    return -L4_EBADPROTO;
  return 0;
}

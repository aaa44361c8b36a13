/*
 * Tells the gate behind TZ_msg that the calling server has started and waits without limit for the
 * answer; any non-zero label is passed on.
 */
#include "libmsg.h"

#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <tz_msg_protocol.h>

extern "C" int send_msg_2_reeagent(int, int) {
  l4_cap_idx_t msg = l4re_env_get_cap("TZ_msg");
  if (l4_is_invalid_cap(msg)) return -L4_ENOENT;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = TZ_MSG_OP_SERVICE_STARTED;
  l4_msgtag_t t = l4_ipc_call(msg, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  if (t.has_error()) return int(l4_error(t));
  return t.label() != 0 ? int(t.label()) : 0;
}

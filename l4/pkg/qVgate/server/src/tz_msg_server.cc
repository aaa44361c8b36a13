// TZ_msg: start-up words for the gate's main thread and the monitor call
// selector.
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <smc_ids.h>
#include <tz_msg_protocol.h>

#include "gate_log.h"
#include "smc_call.h"
#include "tz_servers.h"

namespace gate {

// While the start-up phases run the main thread takes the word; at any
// other time nobody will, and the send gives up at once instead of holding
// this service thread for ever.
void TZ_msg_server::relay(uint32_t word) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = word;
  l4_timeout_t to = start_phases_running.load() ? L4_IPC_NEVER : L4_IPC_SEND_TIMEOUT_0;
  l4_msgtag_t t = l4_ipc_send(L4RE_MAIN_THREAD_CAP, u, l4_msgtag(0, 1, 0, 0), to);
  if (t.has_error()) GATE_ERR("failed to send message, err=%d\n", int(l4_error(t)));
}

int TZ_msg_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_umword_t const *mr = l4_utcb_mr()->mr;
  uint32_t op = uint32_t(mr[0]);
  uint32_t arg = uint32_t(mr[1]);
  switch (op) {
    case TZ_MSG_OP_PASS_WORD: relay(arg); break;
    case TZ_MSG_OP_SERVICE_STARTED: relay(START_MARK_SERVICE_STARTED); break;
    case TZ_MSG_OP_CORE_SERVICES_DONE: relay(START_MARK_CORE_SERVICES_DONE); break;
    case TZ_MSG_OP_CORE_TEE_DONE: relay(START_MARK_CORE_TEE_DONE); break;
    case TZ_MSG_OP_SMC_SELECT:
      if (arg == 0)
        smc_call(SMC_MSG_SELECT_0, 0, 0);
      else if (arg == 1)
        smc_call(SMC_MSG_SELECT_1, 0, 0);
      else
        return 0;
      break;
    default:
      return -L4_ENOSYS;
  }
  ios << l4_uint32_t(0);
  return 0;
}

}  // namespace gate

/*
 * Asks a TA through its service gate, in one bounded IPC call, what its main thread is doing, and
 * unpacks the four-word answer.
 */
#include "ta_liveness.h"

#include <l4/sys/ipc.h>

#include "loader_settings.h"
#include "zta_ta_service.h"

namespace ZtaLoader {

bool ask_entry(ZtaMgmt::qVzta const &ta, Ta_entry *e) {
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = kTaServiceOpEntryRunning;
  l4_msgtag_t t = l4_ipc_call(ta.service_gate(), u, l4_msgtag(0, 1, 0, 0), receive_within(close_timeout_ms()));
  // A reply of under four words counts as no answer, and e stays untouched.
  if (t.has_error() || t.label() != 0 || t.words() < 4) return false;
  e->running_ms = uint32_t(l4_utcb_mr_u(u)->mr[0]);
  e->take = uint32_t(l4_utcb_mr_u(u)->mr[1]);
  e->loader_ticket = uint32_t(l4_utcb_mr_u(u)->mr[2]);
  e->loader_taken_ms = uint32_t(l4_utcb_mr_u(u)->mr[3]);
  return true;
}

}  // namespace ZtaLoader

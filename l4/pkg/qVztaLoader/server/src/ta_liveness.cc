#include "ta_liveness.h"

#include <l4/sys/ipc.h>

#include <chrono>

#include "loader_settings.h"
#include "ta_bridges.h"
#include "zta_call_bounds.h"
#include "zta_ta_service.h"

namespace ZtaLoader {

uint64_t steady_now_ms() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint32_t grace_ms(ZtaMgmt::qVzta const &ta) {
  uint32_t ms = close_timeout_ms();
  if (ZtaMgmt::bridges_from(&ta) > 0) ms += ZtaMgmt::ta_call_bound_ms();
  return ms;
}

bool ask_entry(ZtaMgmt::qVzta const &ta, Ta_entry *e) {
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = kTaServiceOpEntryRunning;
  l4_msgtag_t t = l4_ipc_call(ta.service_gate(), u, l4_msgtag(0, 1, 0, 0), receive_within(close_timeout_ms()));
  if (t.has_error() || t.label() != 0 || t.words() < 4) return false;
  e->running_ms = uint32_t(l4_utcb_mr_u(u)->mr[0]);
  e->take = uint32_t(l4_utcb_mr_u(u)->mr[1]);
  e->loader_ticket = uint32_t(l4_utcb_mr_u(u)->mr[2]);
  e->loader_taken_ms = uint32_t(l4_utcb_mr_u(u)->mr[3]);
  return true;
}

}  // namespace ZtaLoader

/*
 * Computes the time bounds afresh on each call, so nothing here is cached.
 */
#include "loader_settings.h"

#include <l4/util/util.h>

#include "zta_call_bounds.h"

namespace ZtaLoader {

uint32_t call_timeout_ms() { return ZtaMgmt::call_bound_ms(); }
uint32_t close_timeout_ms() { return ZtaMgmt::bound_setting("QVZTA_CLOSE_TIMEOUT_MS", 1000, 1); }

uint32_t start_timeout_ms() {
  uint32_t ms = call_timeout_ms();
  // 0 stays unbounded; 1000 becomes 5000, 30000 stays.
  return ms == 0 || ms >= kStartFloorMs ? ms : kStartFloorMs;
}

l4_timeout_t receive_within(uint32_t ms) {
  if (ms == 0) return L4_IPC_NEVER;
  // The largest setting, 3600000 ms, still fits 32 bits as microseconds.
  return l4_timeout(L4_IPC_TIMEOUT_NEVER, l4util_micros2l4to(ms * 1000u));
}

}  // namespace ZtaLoader

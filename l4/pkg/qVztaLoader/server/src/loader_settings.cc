#include "loader_settings.h"

#include <l4/util/util.h>
#include <stdlib.h>

namespace ZtaLoader {
namespace {

// Digits only: a sign, a space before or after, or anything else keeps the
// default, so one rule decides what counts as a number.
uint32_t read(char const *name, uint32_t fallback, uint32_t least) {
  char const *v = getenv(name);
  if (!v || !*v) return fallback;
  unsigned long ms = 0;
  for (char const *p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    ms = ms * 10 + unsigned(*p - '0');
    if (ms > 3600000) return fallback;
  }
  if (ms < least) return fallback;
  return uint32_t(ms);
}

}  // namespace

uint32_t call_timeout_ms() { return read("QVZTA_CALL_TIMEOUT_MS", 30000, 0); }
uint32_t close_timeout_ms() { return read("QVZTA_CLOSE_TIMEOUT_MS", 1000, 1); }

uint32_t start_timeout_ms() {
  uint32_t ms = call_timeout_ms();
  return ms == 0 || ms >= kStartFloorMs ? ms : kStartFloorMs;
}

l4_timeout_t receive_within(uint32_t ms) {
  if (ms == 0) return L4_IPC_NEVER;
  return l4_timeout(L4_IPC_TIMEOUT_NEVER, l4util_micros2l4to(ms * 1000u));
}

}  // namespace ZtaLoader

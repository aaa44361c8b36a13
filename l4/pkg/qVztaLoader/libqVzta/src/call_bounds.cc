/*
 * Reads time limits in milliseconds from the environment, using a default when the text is
 * unusable, and derives a shorter limit from the general one.
 */
#include "zta_call_bounds.h"

#include <stdlib.h>

namespace ZtaMgmt {

uint32_t bound_setting(char const *name, uint32_t fallback, uint32_t least) {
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

uint32_t call_bound_ms() { return bound_setting("QVZTA_CALL_TIMEOUT_MS", 30000, 0); }

uint32_t ta_call_bound_ms() {
  uint32_t ms = call_bound_ms();
  if (ms == 0) return 0;
  // 30000 gives 22500; 1 would round down to 0, so it becomes 1.
  uint32_t share = uint32_t(uint64_t(ms) * 3 / 4);
  return share ? share : 1;
}

}  // namespace ZtaMgmt

#include "loader_settings.h"

#include <l4/util/util.h>
#include <stdlib.h>

namespace ZtaLoader {
namespace {

uint32_t read(char const *name, uint32_t fallback, uint32_t least) {
  char const *v = getenv(name);
  if (!v || !*v) return fallback;
  char *end = nullptr;
  unsigned long ms = strtoul(v, &end, 10);
  if (*end != '\0' || ms < least || ms > 3600000) return fallback;
  return uint32_t(ms);
}

}  // namespace

uint32_t call_timeout_ms() { return read("QVZTA_CALL_TIMEOUT_MS", 30000, 0); }
uint32_t close_timeout_ms() { return read("QVZTA_CLOSE_TIMEOUT_MS", 1000, 1); }

l4_timeout_t receive_within(uint32_t ms) {
  if (ms == 0) return L4_IPC_NEVER;
  return l4_timeout(L4_IPC_TIMEOUT_NEVER, l4util_micros2l4to(ms * 1000u));
}

}  // namespace ZtaLoader

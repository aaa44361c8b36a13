/*
 * Loads the gate's timing settings from the environment once, on first use; later changes to the
 * environment have no effect.
 */
#include "gate_settings.h"

#include <stdlib.h>

namespace gate {
namespace {

void read(char const *name, long *value) {
  char const *v = getenv(name);
  if (!v || !*v) return;
  char *end = nullptr;
  long ms = strtol(v, &end, 10);
  // The whole string must be a number from 1 to 3600000: "250" is taken, "250ms" keeps the
  // default.
  if (*end == '\0' && ms >= 1 && ms <= 3600000) *value = ms;
}

Settings load() {
  Settings s;
  read("QVGATE_PHASE_TIMEOUT_MS", &s.phase_timeout_ms);
  read("QVGATE_FAST_YIELD_MS", &s.fast_yield_ms);
  read("QVGATE_SLOW_YIELD_MS", &s.slow_yield_ms);
  read("QVGATE_FAIL_DELAY_MS", &s.fail_delay_ms);
  read("QVGATE_REPEAT_GO_TIMEOUT_MS", &s.repeat_go_timeout_ms);
  return s;
}

}  // namespace

Settings const &settings() {
  static Settings const s = load();
  return s;
}

}  // namespace gate

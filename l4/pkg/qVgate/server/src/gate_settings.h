// The gate's time-outs. Defaults are the system's; the settings
// QVGATE_PHASE_TIMEOUT_MS, QVGATE_FAST_YIELD_MS, QVGATE_SLOW_YIELD_MS,
// QVGATE_FAIL_DELAY_MS and QVGATE_REPEAT_GO_TIMEOUT_MS replace them (1 to
// 3600000 ms; anything else keeps the default) so that failure paths can
// run fast.
#pragma once

namespace gate {

struct Settings {
  long phase_timeout_ms = 15000;     // each wait of a start-up phase
  long fast_yield_ms = 1;            // the fast yield thread's period
  long slow_yield_ms = 500;          // the slow one's
  long fail_delay_ms = 100;          // before the final monitor call
  long repeat_go_timeout_ms = 1000;  // a repeated 0x42 waits at most this
};

Settings const &settings();

}  // namespace gate

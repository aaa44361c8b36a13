// The loader's bounds on a TA that does not answer, from the environment
// (read at each use, so a test can lower them):
//   QVZTA_CALL_TIMEOUT_MS   how long a client request may wait on a TA (its
//                           semaphore and its answer, and a TA's start)
//                           before it answers 0xFFFF3024 and the TA is
//                           ended (0xFFFF000D and no end when the time ran
//                           out on a semaphore another party kept); 0
//                           waits for ever. Default 30000.
//   QVZTA_CLOSE_TIMEOUT_MS  how long a close waits for the TA's answer
//                           before the TA is ended. Default 1000.
// A value outside 0..3600000 (1..3600000 for the close), or one with
// anything but the digits 0-9 (a sign, a space before or after), keeps
// the default (libqVzta's zta_call_bounds.h reads them; TAs inherit them
// and bound their calls to other TAs by three quarters of the call bound).
// A TA's start (the wait for its buffer) gets the call bound of the TA's
// own time (own_time.h: a start slowed only by waiting for a processor is
// waited for) but never less than kStartFloorMs, so a tiny call bound does
// not make every start fail as if the TA were missing.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

namespace ZtaLoader {

uint32_t call_timeout_ms();
uint32_t close_timeout_ms();
constexpr uint32_t kStartFloorMs = 5000;
uint32_t start_timeout_ms();

// The IPC time-out for a receive of at most ms (0: none).
l4_timeout_t receive_within(uint32_t ms);

}  // namespace ZtaLoader

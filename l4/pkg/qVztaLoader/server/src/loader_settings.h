// The loader's bounds on a TA that does not answer, from the environment
// (read at each use, so a test can lower them):
//   QVZTA_CALL_TIMEOUT_MS   how long a client request may wait on a TA (its
//                           semaphore and its answer, and a TA's start)
//                           before it answers 0xFFFF3024 and the TA is
//                           ended; 0 waits for ever. Default 30000.
//   QVZTA_CLOSE_TIMEOUT_MS  how long a close waits for the TA's answer
//                           before the TA is ended. Default 1000.
// A value outside 0..3600000 (1..3600000 for the close) or not a number
// keeps the default.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

namespace ZtaLoader {

uint32_t call_timeout_ms();
uint32_t close_timeout_ms();

// The IPC time-out for a receive of at most ms (0: none).
l4_timeout_t receive_within(uint32_t ms);

}  // namespace ZtaLoader

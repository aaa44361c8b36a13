// The bounds on a call to a TA, from the environment the loader and every
// TA it starts share (read at each use, so a test can lower them):
//   QVZTA_CALL_TIMEOUT_MS  how long a client request may wait on a TA
//                          (default 30000; 0 waits for ever).
// A call from one TA to another is bounded by three quarters of it, so a
// TA whose callee does not answer answers its own caller first: the TA
// that does not answer is the one found late, not the TAs waiting on it.
#pragma once

#include <stdint.h>

namespace ZtaMgmt {

// The setting name (a plain decimal of at most 3600000 and at least
// least), or fallback for anything else: a sign, a space before or after,
// any other character.
uint32_t bound_setting(char const *name, uint32_t fallback, uint32_t least);

uint32_t call_bound_ms();
// The bound on each call from one TA to another (0: none).
uint32_t ta_call_bound_ms();

}  // namespace ZtaMgmt

// What the loader asks a TA about the work its main thread has taken, and
// how long a TA may run past a bound before it is found stuck. A TA is
// judged on the request it took (does the entry point return in time),
// never on a request it can still answer while stuck; what it says of
// itself can only delay its own end.
#pragma once

#include <stdint.h>

#include "zta_instance.h"

namespace ZtaLoader {

// Milliseconds of the steady clock.
uint64_t steady_now_ms();

// The TA's grace past a bound: the close bound, and when it holds bridges
// (it may be in a call to another TA, bounded by the TA-to-TA bound) that
// bound on top.
uint32_t grace_ms(ZtaMgmt::qVzta const &ta);

// The TA's word on its main thread ("ta_service" operation 1).
struct Ta_entry {
  uint32_t running_ms;       // of the entry point running, 0 when none
  uint32_t take;             // which entry point that is
  uint32_t loader_ticket;    // the loader's latest request taken
  uint32_t loader_taken_ms;  // since it was taken
};
// False when the TA does not answer within the close bound.
bool ask_entry(ZtaMgmt::qVzta const &ta, Ta_entry *e);

}  // namespace ZtaLoader

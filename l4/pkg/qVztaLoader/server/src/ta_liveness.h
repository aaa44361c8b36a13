// What the loader asks a TA about the work its main thread has taken. What
// the TA says of itself only tells which bound applies (own_time.h).
#pragma once

#include <stdint.h>

#include "zta_instance.h"

namespace ZtaLoader {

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

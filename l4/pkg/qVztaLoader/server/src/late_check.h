// Whether a TA that ran out of a bound still takes requests. The loader
// finds out for itself, on the TA's control gate: a TA's word about whom
// it waits on is never taken, since a TA that does not answer may also lie.
// Every call from one TA to another has a bound of its own, below the
// loader's (zta_call_bounds.h), so a TA waiting on a hung TA answers its
// own caller and takes requests again; the hung TA is the one that does not.
#pragma once

#include <stdint.h>

#include "zta_instance.h"

namespace ZtaLoader {

// How long a TA that ran out of a bound gets to take a request before it is
// ended: the close bound, and when it holds bridges (it may be in a call to
// another TA) the bound of that call on top.
uint32_t grace_ms(ZtaMgmt::qVzta const &ta);

// Whether ta's main thread takes a request (a no-op) within ms: only once
// the entry point it runs has returned.
bool takes_request_within(ZtaMgmt::qVzta const &ta, uint32_t ms);

// A TA reported that target did not answer its call in time: on a thread
// of its own, target is ended unless it takes a request within its grace
// and what is left of the call bound for the entry point it runs.
// One check per TA at a time (a TA that reports again and again costs one
// thread); false when target's check is running already.
bool check_late(ZtaMgmt::Instance_ref target);

}  // namespace ZtaLoader

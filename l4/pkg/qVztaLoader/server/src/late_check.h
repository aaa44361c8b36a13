// What the loader does when a TA reports that its call to another ran out.
// The reporter's word is only a reason to look: the target is judged on
// the entry point its main thread took (does it return within the call
// bound and the target's grace), as its service thread tells, never on a
// request a stuck TA can still answer. Every call from one TA to another
// has a bound of its own, below the loader's (zta_call_bounds.h), so a TA
// waiting on a stuck TA answers its own caller; the stuck TA is the one
// ended, and the time its callers spent on it is charged to it.
#pragma once

#include <stdint.h>

#include "zta_instance.h"

namespace ZtaLoader {

// reporter said its call to target ran out: on a thread of its own, target
// is ended when the entry point it runs does not return within the call
// bound (counted from its take) and its grace; then the time reporter
// spent on it, from the start of that call, is credited to reporter.
// One check per TA at a time (a TA that reports again and again costs one
// thread; a reporter of a check that runs joins it, once however often it
// reports); false when target's check is running already.
bool check_late(ZtaMgmt::Instance_ref target, ZtaMgmt::Instance_ref reporter);

}  // namespace ZtaLoader

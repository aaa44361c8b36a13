// What the scheduler was asked: the last run request per thread, and the
// CPUs the host offers.
#pragma once

#include <l4/sys/scheduler.h>

namespace l4host {

// Keeps the run request's CPU set, priority and quantum (words 1-4).
void record_run_thread(l4_uint64_t thread_id, l4_umword_t const *mr, unsigned words);
// Answers the info operation: the map of online CPUs for the asked set and
// the number of CPUs (at most 32).
l4_msgtag_t scheduler_info(l4_utcb_t *u);

}  // namespace l4host

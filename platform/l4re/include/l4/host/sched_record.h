/* Inspection of the scheduler stand-in: the last run request made for a
 * thread of this task (priority, quantum, CPU set). The host schedules the
 * threads itself; this is what tests and tools look at. */
#pragma once

#include <l4/sys/scheduler.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 with the request, -1 when none was made for the thread. */
int l4host_sched_param_of(l4_cap_idx_t thread, l4_sched_param_t *out);
/* 0 with the priority limit and base of a scheduler made for a task (a
 * memory allocator's, or the one its starter gave it), -1 for one without. */
int l4host_sched_limits(l4_cap_idx_t scheduler, unsigned *limit, unsigned *base);

#ifdef __cplusplus
}
#endif

/* Scheduler protocol (-14). The host runs every thread under the Linux
 * scheduler; run requests are accepted and their parameters kept for
 * inspection. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bit n of map picks one CPU, or one group of CPUs, counted from the offset; gran_offset packs the
   offset below bit 24 and the granularity from bit 24 up. */
typedef struct l4_sched_cpu_set_t {
  l4_umword_t gran_offset;
  l4_umword_t map;
} l4_sched_cpu_set_t;

typedef struct l4_sched_param_t {
  unsigned prio;
  unsigned quantum;
  l4_sched_cpu_set_t affinity;
} l4_sched_param_t;

enum { L4_SCHEDULER_RUN_THREAD_OP = 1, L4_SCHEDULER_INFO_OP = 2 };

/* The offset is not masked, so it must stay below 1 << 24 or it would run into the granularity
   bits. */
static inline l4_sched_cpu_set_t l4_sched_cpu_set(l4_umword_t offset, unsigned char granularity,
                                                  l4_umword_t map) {
  l4_sched_cpu_set_t s;
  s.gran_offset = ((l4_umword_t)granularity << 24) | offset;
  s.map = map;
  return s;
}
static inline l4_sched_param_t l4_sched_param(unsigned prio, unsigned quantum) {
  l4_sched_param_t p;
  p.prio = prio;
  p.quantum = quantum;
  /* Offset 0, granularity 255 and map 1 give gran_offset 0xFF000000 with only bit 0 set. */
  p.affinity = l4_sched_cpu_set(0, 255, 1);
  return p;
}

l4_msgtag_t l4_scheduler_run_thread_u(l4_cap_idx_t scheduler, l4_cap_idx_t thread,
                                      l4_sched_param_t const *sp, l4_utcb_t *utcb);

#ifdef __cplusplus
}
#endif

// The ARM generic timer's virtual count. The host has no such register: the
// count follows the monotonic clock at the timer's 13 MHz.
#include <time.h>

#include "qv_sys_base.h"

extern "C" l4_uint64_t qv_sys_read_cntvct(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return l4_uint64_t(ts.tv_sec) * 13000000u + l4_uint64_t(ts.tv_nsec) * 13u / 1000u;
}

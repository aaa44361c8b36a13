// The task's monotonic clock in seconds and milliseconds, or microseconds.
#include <qv_time.h>
#include <time.h>

#include "time_log.h"

extern "C" {

// A null out is refused before the clock is read. The nanoseconds are cut down, not rounded, so 12
// s and 999999999 ns gives {12, 999}.
int GetSystemTime(qv_time_record *out) {
  if (!out) return -1;
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    QV_TIME_ERR("GetSystemTime: Get monotonic error !\n");
    out->seconds = 0;
    out->millis = 0;
    return -1;
  }
  out->seconds = uint32_t(ts.tv_sec);
  out->millis = uint32_t(ts.tv_nsec / 1000000);
  return 0;
}

int GetExactTime(int *high, int *low) {
  if (!high || !low) return -1;
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    QV_TIME_ERR("GetExactTime: Get monotonic error !\n");
    *high = 0;
    *low = 0;
    return -1;
  }
  // Widening to 64 bits before multiplying keeps the count whole past 2^32: 5000 s and 7000 ns is
  // 5000000007 us, split into high 1 and low 705032711.
  int64_t us = int64_t(ts.tv_sec) * 1000000 + int64_t(ts.tv_nsec) / 1000;
  *high = int(uint32_t(uint64_t(us) >> 32));
  *low = int(uint32_t(uint64_t(us)));
  return 0;
}

}  // extern "C"

// Millisecond sleep: longer delays wait in the kernel, delays of 5 ms or
// less spin on the monotonic clock so the caller keeps the processor.
#include <l4/util/util.h>
#include <limits.h>
#include <qv_time.h>
#include <time.h>

#include "time_log.h"

namespace {

constexpr unsigned kSpinLimitMs = 5;

bool read_clock(struct timespec *ts) {
  if (clock_gettime(CLOCK_MONOTONIC, ts) == 0) return true;
  QV_TIME_ERR("the clock_gettime error,please check it\n");
  return false;
}

}  // namespace

extern "C" int qv_msleep(unsigned ms) {
  if (ms > kSpinLimitMs) {
    // l4_sleep takes an int and sleeps for ever when it is negative.
    while (ms > unsigned(INT_MAX)) {
      l4_sleep(INT_MAX);
      ms -= unsigned(INT_MAX);
    }
    l4_sleep(int(ms));
    return 0;
  }
  struct timespec start;
  if (!read_clock(&start)) return -1;
  // A 1 ms spin is stretched to 1250 us.
  int64_t target_us = ms == 1 ? 1250 : int64_t(ms) * 1000;
  if (target_us == 0) return 0;
  for (;;) {
    struct timespec now;
    if (!read_clock(&now)) return -1;
    int64_t elapsed_us;
    if (now.tv_sec != start.tv_sec)
      elapsed_us = (int64_t(now.tv_sec - start.tv_sec) * 1000000000 + (now.tv_nsec - start.tv_nsec)) / 1000;
    else
      elapsed_us = (now.tv_nsec - start.tv_nsec) / 1000;
    if (elapsed_us >= target_us) return 0;
  }
}

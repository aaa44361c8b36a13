/*
 * Reads CLOCK_MONOTONIC as microseconds (3 s and 5000999 ns give 3005000) and hands out one static
 * info page.
 */
#include <l4/sys/kip.h>
#include <time.h>

extern "C" {

l4_kernel_info_t *l4re_kip(void) {
  static l4_kernel_info_t kip = {L4_KERNEL_INFO_MAGIC, 1};
  return &kip;
}

l4_cpu_time_t l4_kip_clock(l4_kernel_info_t const *) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return l4_cpu_time_t(ts.tv_sec) * 1000000u + l4_cpu_time_t(ts.tv_nsec) / 1000u;
}

}  // extern "C"

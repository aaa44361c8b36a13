// The driver's clocks: system time from the kernel clock, a millisecond
// counter, and the trace clock of the trace lines.
#include <l4/sys/boot_flags.h>
#include <l4/sys/kip.h>
#include <time.h>

#include "drv_priv.h"

namespace {

constexpr l4_uint64_t kTraceTimerDivisor = 13;

}  // namespace

extern "C" {

// Time of the latest trace begin or end line; relaxed atomics keep the 64-bit value whole but
// order no other memory.
l4_uint64_t drel_trace_time = 0;

// Splits microseconds by truncation: 12,345,678 gives 12 seconds and 345 millis.
drel_time *drel_get_system_time(drel_time *out) {
  l4_uint64_t us = l4_kip_clock(l4re_kip());
  out->seconds = l4_uint32_t(us / 1000000u);
  out->millis = l4_uint32_t((us / 1000u) % 1000u);
  return out;
}

// Counts milliseconds, not raw counter ticks: 5 s and 250,000,000 ns give 5250.
l4_uint64_t drel_drv_get_cntvct(void) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0)
    return l4_uint64_t(ts.tv_sec) * 1000u + l4_uint64_t(ts.tv_nsec) / 1000000u;
  // Used when the monotonic clock fails; 1,234,567 us gives 1000 + 234 = 1234.
  l4_uint64_t us = l4_kip_clock(l4re_kip());
  return (us / 1000000u) * 1000u + (us % 1000000u) / 1000u;
}

// Matches the millisecond unit of drel_drv_get_cntvct, so count divided by frequency is seconds.
l4_uint32_t drel_drv_get_cntfrq(void) { return 1000; }

}  // extern "C"

namespace {

// The unit depends on the boot flag: divided counter ticks with it, microseconds without.
l4_uint64_t trace_clock() {
  if (tee_boot_flags_read() & TEE_BOOT_FLAGS_DRV_TRACE) return qv_sys_read_cntvct() / kTraceTimerDivisor;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return l4_uint64_t(ts.tv_sec) * 1000000u + l4_uint64_t(ts.tv_nsec) / 1000u;
}

}  // namespace

extern "C" {

void drel_trace_start(drel_drv_desc *module) {
  l4_uint64_t t = trace_clock();
  __atomic_store_n(&drel_trace_time, t, __ATOMIC_RELAXED);
  drel_printf_va("%s:%llu:tDrv_%s\n", "tee_trace_begin", static_cast<unsigned long long>(t), module->name);
}

void drel_trace_end(void) {
  l4_uint64_t t = trace_clock();
  __atomic_store_n(&drel_trace_time, t, __ATOMIC_RELAXED);
  drel_printf_va("%s:%llu:tDrv_end\n", "tee_trace_end", static_cast<unsigned long long>(t));
}

}  // extern "C"

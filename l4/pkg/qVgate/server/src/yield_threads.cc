/*
 * Packs the period into the thread's pointer argument, so no storage has to outlive
 * start_yield_thread while the loop sleeps and calls the monitor.
 */
#include "yield_threads.h"

#include <l4/util/util.h>
#include <smc_ids.h>

#include "smc_call.h"

namespace gate {
namespace {

void *yield_loop(void *arg) {
  long ms = reinterpret_cast<long>(arg);
  for (;;) {
    l4_sleep(int(ms));
    smc_call(SMC_NQ_YIELD, 0, 0);
  }
  return nullptr;
}

}  // namespace

bool start_yield_thread(long period_ms, pthread_t *out) {
  return pthread_create(out, nullptr, yield_loop, reinterpret_cast<void *>(period_ms)) == 0;
}

}  // namespace gate

// qVgate: start-up. The key page goes to the key server, the four services
// start, the command handlers are registered, the notification interrupt is
// bound, the core services are started with the init task, the queue area
// is mapped and the workers and yield threads run; then the core TEE is
// started with the init task. A failed step is logged, the monitor hears of
// it, and the task ends with a non-zero status.
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <l4/sys/scheduler.h>
#include <l4/util/util.h>
#include <gate_loader_calls.h>
#include <libkey.h>
#include <nq_protocol.h>
#include <pthread-l4.h>
#include <qv_pf_mm.h>
#include <smc_ids.h>

#include <cstring>

#include "dispatcher.h"
#include "gate_log.h"
#include "gate_settings.h"
#include "nq_handlers.h"
#include "register_irq.h"
#include "smc_call.h"
#include "start_phases.h"
#include "tz_service.h"
#include "yield_threads.h"

namespace {

using namespace gate;

constexpr uint32_t kKeyPageSize = 0x1000;
constexpr uint32_t kQueueMapFlags = 5;
constexpr char kBuildText[] = "qVgate host build";

// A monitor call whose results are read: it must have reached the monitor
// and the monitor must report success, else its words are not used.
bool smc_ok(uint32_t fid) { return smc_call(fid, 0, 0) == 0 && smc_word(0) == 0; }

int fail_boot() {
  l4_sleep(int(settings().fail_delay_ms));
  smc_call(SMC_NQ_BOOT_FAILED, 0, 0);
  return 1;
}

void write_build_info(uint8_t *area) {
  nq_build_info info{};
  info.length = sizeof kBuildText - 1;
  std::memcpy(info.text, kBuildText, info.length);
  std::memcpy(area, &info, sizeof info);
}

}  // namespace

int main() {
  start_phases_running.store(true);

  // 2. The key page to the key server.
  int r = smc_ok(SMC_GET_SECKEY_PAGE) ? 0 : -L4_EIO;
  if (r == 0) r = qv_seckey_init(smc_u64(5) & ~uint64_t(0xFFF), kKeyPageSize);
  if (r < 0) {
    GATE_ERR("failed to initialize secure key server(err=%d)\n", r);
    return fail_boot();
  }

  // 3. The services; 4. the command handlers (the dispatcher starts).
  r = start_services();
  if (r < 0) {
    GATE_ERR("failed to start service(err=%d)\n", r);
    return fail_boot();
  }
  register_handlers();

  // 5, 6. The notification interrupt.
  int irqnum = smc_call(SMC_NQ_GET_IRQ, 0, 0) == 0 && smc_word(0) == 0 ? int(smc_word(1)) : -1;
  if (irqnum < 0) {
    GATE_ERR("failed to acquire irqnum(num=%d)\n", irqnum);
    return fail_boot();
  }
  if (!register_irq(irqnum, Dispatcher::irq_notify, nullptr, 0)) {
    GATE_ERR("failed to request irq(num=%d)\n", irqnum);
    return fail_boot();
  }

  // 7. The core services.
  r = start_core_service(kPhaseCoreServices);
  if (r < 0) {
    GATE_ERR("failed to start core service(1)(err=%d)\n", r);
    return fail_boot();
  }

  // 8-10. The queue area, the workers and the queues.
  l4_addr_t va = 0;
  r = smc_ok(SMC_NQ_GET_QUEUE_MEM) ? 0 : -L4_EIO;
  uint64_t size = smc_u64(7);
  if (r == 0) r = qv_pf_mm_map(smc_u64(5), uint32_t(size), kQueueMapFlags, &va);
  if (r < 0) {
    GATE_ERR("failed to map queue memory(err=%d)\n", r);
    return fail_boot();
  }
  auto *area = reinterpret_cast<uint8_t *>(va);
  write_build_info(area);
  if (Dispatcher::get().set_queues(area, size, GATE_WORKERS, GATE_SPARE_WORKERS) < 0)
    GATE_ERR("failed to start the workers\n");

  // 11, 12. The yield threads; the fast one goes to the scheduler.
  pthread_t slow, fast;
  start_yield_thread(settings().slow_yield_ms, &slow);
  if (start_yield_thread(settings().fast_yield_ms, &fast)) {
    l4_sched_param_t sp = l4_sched_param(0xFFFFFF9C, 0);
    l4_scheduler_run_thread_u(L4RE_SCHEDULER_CAP, pthread_getl4cap(fast), &sp, l4_utcb());
  }

  // 13, 14. The core TEE.
  smc_call(SMC_CORE_TEE_START, 0, 0);
  r = start_core_service(kPhaseCoreTee);
  start_phases_running.store(false);
  if (r < 0) {
    GATE_ERR("failed to start core service(0)(err=%d)\n", r);
    return fail_boot();
  }

  // 15. Park for ever.
  for (;;) l4_ipc_sleep(L4_IPC_NEVER);
}

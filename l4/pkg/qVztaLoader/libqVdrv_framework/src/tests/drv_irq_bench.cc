// An interrupt raised at the controller until the driver's wait returns
// (icu task -> interrupt thread -> the driver's handler -> the counted
// completion), beside the bare wake-up of one thread by another through an
// eventfd and back, in the same run.
#include <benchmark/benchmark.h>
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/icu.h>
#include <l4/sys/task.h>
#include <signal.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "drel_api.h"
#include "tee_ta_api.h"

namespace {

// The driver's own configuration record, which _ta_cfg points the framework at in place of one
// from a driver image.
ta_cfg const kCfg = {TA_CFG_RECORD_TYPE, TA_CFG_SIZE_V2, TA_CFG_VERSION_2, TA_TYPE_DRIVER, 0, 0, 1,
                     {}, 0, 0, 0, "drv_bench", 0};
int on_irq(l4_uint32_t, void *) { return 0; }

}  // namespace

extern "C" {
drel_drv_desc drel_drv_module = {"bench_drv", 1, nullptr, nullptr, nullptr, nullptr, nullptr};
ta_cfg const *_ta_cfg = &kCfg;
TEE_UUID zta_uuid = {};
TEE_Identity tee_secure_info;
}

namespace {

constexpr l4_uint32_t kLine = 17;

// The icu and irq_state services as tasks, named in this task's table.
struct Services {
  L4Re::Host::Task_process icu, irq_state;
  l4re_env_cap_entry_t table[3];
  bool ok = true;

  Services() {
    table[0] = {start(icu, "icu", DRV_BENCH_ICU), 0, "icu"};
    table[1] = {start(irq_state, "irq_state", DRV_BENCH_IRQ_STATE), 0, "irq_state"};
    table[2] = {L4_INVALID_CAP, ~0UL, ""};
    // The environment keeps a pointer into this object, so the table must stay alive while
    // capability names are looked up.
    l4re_env()->caps = table;
  }
  ~Services() {
    for (auto *t : {&icu, &irq_state}) {
      if (t->pid() <= 0) continue;
      t->kill(SIGKILL);
      t->wait(-1, nullptr);
    }
  }
  l4_cap_idx_t start(L4Re::Host::Task_process &t, char const *name, char const *program) {
    l4_cap_idx_t g = l4re_util_cap_alloc();
    // Once one step fails, ok stays false and the remaining steps short-circuit, so a failed icu
    // also keeps irq_state from starting.
    ok = ok && l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)) == 0 &&
         t.add_named_cap(name, g, L4_CAP_FPAGE_RWSD) == 0 && t.start(program, {name}) == 0;
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
    return g;
  }
};

void BM_IrqTriggerToWaitReturn(benchmark::State &state) {
  Services s;
  if (!s.ok || drel_request_irq(kLine, on_irq, 0, 5000, nullptr) != 0) {
    state.SkipWithError("no interrupt");
    return;
  }
  l4_cap_idx_t icu = s.table[0].cap;
  // One raise is paired with one wait, so no completion is left over to let a later round return
  // early.
  for (auto _ : state) {
    l4_icu_raise(icu, kLine);
    if (drel_wait_for_irq_complete() != 0) {
      state.SkipWithError("wait failed");
      break;
    }
  }
  // Reached after a failed wait as well, and before the destructor of s kills the tasks behind the
  // line.
  drel_free_irq(kLine);
}
// Measured in wall time, because much of the path runs in other threads and tasks, whose work this
// thread's CPU time would miss.
BENCHMARK(BM_IrqTriggerToWaitReturn)->UseRealTime();

void BM_RawEventfdWakeUp(benchmark::State &state) {
  // Each counter starts at 0; a read blocks until it is nonzero and then resets it, so one write
  // wakes one read.
  int there = eventfd(0, EFD_CLOEXEC), back = eventfd(0, EFD_CLOEXEC);
  std::thread waker([&] {
    uint64_t v;
    while (read(there, &v, sizeof v) == sizeof v && v == 1) {
      uint64_t one = 1;
      if (write(back, &one, sizeof one) != sizeof one) break;
    }
  });
  for (auto _ : state) {
    uint64_t v = 1;
    if (write(there, &v, sizeof v) != sizeof v || read(back, &v, sizeof v) != sizeof v) {
      state.SkipWithError("eventfd failed");
      break;
    }
  }
  // A value other than 1 ends the waker's loop; without it join would hang. If the benchmark loop
  // stopped with a 1 still unread, the sum of 3 ends it too.
  uint64_t stop = 2;
  if (write(there, &stop, sizeof stop) != sizeof stop) abort();
  waker.join();
  close(there);
  close(back);
}
BENCHMARK(BM_RawEventfdWakeUp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

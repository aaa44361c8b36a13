// CPU hot-plug: an interrupt of the scheduler, attached to the main thread,
// on which every scheduler proxy rescans the online CPUs and tells its
// client. Set up once when the library is loaded.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>
#include <l4/sys/task.h>
#include <sched_proxy.h>

#include "tvm_log.h"

Cpu_hotplug_server::Cpu_hotplug_server() {
  l4_cap_idx_t irq = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(irq)) {
    TVM_ERR("Could not allocate IRQ for CPU hotplug\n");
    return;
  }
  if (l4_error(l4_factory_create_irq(L4RE_FACTORY_CAP, irq)) != 0 ||
      l4_error(l4_irq_attach(irq, reinterpret_cast<l4_umword_t>(this), L4RE_MAIN_THREAD_CAP)) != 0) {
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(irq, 0, L4_CAP_FPAGE_RWS), L4_FP_ALL_SPACES);
    l4re_util_cap_free(irq);
    TVM_ERR("Could not allocate IRQ for CPU hotplug\n");
    return;
  }
  set_obj_cap(L4::Cap<L4::Kobject>(irq));
  if (l4_error(l4_icu_bind(L4RE_SCHEDULER_CAP, 0, irq)) < 0)
    TVM_ERR("Could not bind CPU hotplug IRQ to scheduler\n");
}

Cpu_hotplug_server::~Cpu_hotplug_server() {
  l4_cap_idx_t irq = obj_cap().cap();
  if (l4_is_invalid_cap(irq)) return;
  l4_irq_detach(irq);
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(irq, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(irq);
}

int Cpu_hotplug_server::dispatch(l4_umword_t, L4::Ipc::Iostream &) {
  std::lock_guard<std::mutex> g(Sched_proxy::list_lock());
  for (Sched_proxy *p = Sched_proxy::first(); p; p = p->next()) {
    p->rescan_cpus();
    p->notify_cpu_change();
  }
  return 0;
}

namespace {
// The one of this task, from load to exit.
Cpu_hotplug_server cpu_hotplug;
}  // namespace

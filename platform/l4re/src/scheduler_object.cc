// The scheduler (slot 12).
#include <l4/sys/err.h>
#include <l4/sys/icu.h>
#include <l4/sys/scheduler.h>

#include <l4/host/sched_record.h>

#include "cap_table.h"
#include "env_state.h"
#include "sched_record.h"
#include "task_objects.h"

namespace l4host {
namespace {

// Run requests are accepted for threads of this task; the host schedules
// them. A scheduler made for a task keeps its priority limit and base. It
// is also the interrupt controller of its one line, 0, the CPU hot-plug
// interrupt the task runtime binds at load: bound and unbound as on the
// kernel, never raised (the host's CPUs are not hot-plugged).
class Scheduler : public Kobject {
 public:
  bool invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned, l4_msgtag_t *reply) override {
    if (tag.label() != L4_PROTO_SCHEDULER && tag.label() != L4_PROTO_IRQ)
      *reply = reply_tag(-L4_EBADPROTO);
    else if (tag.words() == 0)
      *reply = reply_tag(-L4_EINVAL);
    else if (tag.label() == L4_PROTO_IRQ)
      *reply = serve_icu(u->mrs.mr[0], tag, u);
    else
      *reply = serve(u->mrs.mr[0], tag, u);
    return true;
  }
  Scheduler() = default;
  Scheduler(unsigned limit, unsigned base) : limited_(true), limit_(limit), base_(base) {}
  Kind kind() const override { return Kind::Scheduler; }
  // Every task has a scheduler of its own; the limits go with it.
  Export export_to(unsigned) const override {
    Export x;
    x.kind = Kind::Scheduler;
    if (limited_) x.id = kLimited | (l4_uint64_t(limit_) << 16) | base_;
    return x;
  }
  static Kobject_ptr import(l4_uint64_t id) {
    if (!(id & kLimited)) return std::make_shared<Scheduler>();
    return std::make_shared<Scheduler>(unsigned(id >> 16) & 0xFFFF, unsigned(id) & 0xFFFF);
  }
  bool limits(unsigned *limit, unsigned *base) const {
    if (!limited_) return false;
    *limit = limit_;
    *base = base_;
    return true;
  }

 private:
  l4_msgtag_t serve_icu(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) {
    if (op == L4_ICU_OP_INFO) {
      u->mrs.mr[0] = 1;
      return reply_tag(0, 1);
    }
    if (op != L4_ICU_OP_BIND && op != L4_ICU_OP_UNBIND) return reply_tag(-L4_ENOSYS);
    if (tag.words() < 2 || u->mrs.mr[1] != 0) return reply_tag(-L4_EINVAL);
    if (op == L4_ICU_OP_UNBIND) {
      hotplug_bound_ = false;
      return reply_tag(0);
    }
    l4_cap_idx_t irq = L4_INVALID_CAP;
    if (tag.items() > 0) irq = u->mrs.mr[tag.words() + 1] & ~0xFFFUL;
    Cap_entry e = Cap_table::get().lookup(irq);
    if (!e.obj || e.obj->kind() != Kind::Irq) return reply_tag(-L4_EINVAL);
    if (hotplug_bound_) return reply_tag(-L4_EBUSY);
    hotplug_bound_ = true;
    return reply_tag(0);
  }

  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) {
    if (op == L4_SCHEDULER_INFO_OP) return scheduler_info(u);
    if (op != L4_SCHEDULER_RUN_THREAD_OP) return reply_tag(-L4_ENOSYS);
    l4_cap_idx_t thread = L4_INVALID_CAP;
    if (tag.items() > 0) thread = u->mrs.mr[tag.words() + 1] & ~0xFFFUL;
    Cap_entry e = Cap_table::get().lookup(thread);
    bool ok = e.obj && e.obj->kind() == Kind::Thread;
    if (ok) record_run_thread(e.obj->endpoint()->id, u->mrs.mr, tag.words());
    return reply_tag(ok ? 0 : -L4_EINVAL);
  }

  static constexpr l4_uint64_t kLimited = 1ULL << 62;
  bool limited_ = false;
  unsigned limit_ = 0, base_ = 0;
  bool hotplug_bound_ = false;
};

}  // namespace

Kobject_ptr make_scheduler_object() { return std::make_shared<Scheduler>(); }
Kobject_ptr make_limited_scheduler(unsigned limit, unsigned base) {
  return std::make_shared<Scheduler>(limit & 0xFFFF, base & 0xFFFF);
}
Kobject_ptr import_scheduler(l4_uint64_t id) { return Scheduler::import(id); }

}  // namespace l4host

extern "C" {

int l4host_sched_limits(l4_cap_idx_t scheduler, unsigned *limit, unsigned *base) {
  using namespace l4host;
  Cap_entry e = Cap_table::get().lookup(scheduler);
  auto *s = dynamic_cast<Scheduler const *>(e.obj.get());
  if (!s || !limit || !base || !s->limits(limit, base)) return -1;
  return 0;
}

l4_msgtag_t l4_scheduler_run_thread_u(l4_cap_idx_t scheduler, l4_cap_idx_t thread,
                                      l4_sched_param_t const *sp, l4_utcb_t *u) {
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = 1;
  mr[1] = sp->affinity.gran_offset;
  mr[2] = sp->affinity.map;
  mr[3] = sp->prio;
  mr[4] = sp->quantum;
  mr[5] = L4_ITEM_MAP;
  mr[6] = l4_obj_fpage(thread, 0, L4_CAP_FPAGE_RWS).raw;
  return l4_ipc_call(scheduler, u, l4_msgtag(L4_PROTO_SCHEDULER, 5, 1, 0), L4_IPC_NEVER);
}

}  // extern "C"

// The scheduler (slot 12).
#include <l4/sys/err.h>
#include <l4/sys/scheduler.h>

#include "cap_table.h"
#include "env_state.h"
#include "sched_record.h"

namespace l4host {
namespace {

// Run requests are accepted for threads of this task; the host schedules them.
class Scheduler : public Kernel_object {
 public:
  Kind kind() const override { return Kind::Scheduler; }

 protected:
  long protocol() const override { return L4_PROTO_SCHEDULER; }
  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) override {
    if (op == L4_SCHEDULER_INFO_OP) return scheduler_info(u);
    if (op != L4_SCHEDULER_RUN_THREAD_OP) return reply_tag(-L4_ENOSYS);
    l4_cap_idx_t thread = L4_INVALID_CAP;
    if (tag.items() > 0) thread = u->mrs.mr[tag.words() + 1] & ~0xFFFUL;
    Cap_entry e = Cap_table::get().lookup(thread);
    bool ok = e.obj && e.obj->kind() == Kind::Thread;
    if (ok) record_run_thread(e.obj->endpoint()->id, u->mrs.mr, tag.words());
    return reply_tag(ok ? 0 : -L4_EINVAL);
  }
};

}  // namespace

Kobject_ptr make_scheduler_object() { return std::make_shared<Scheduler>(); }

}  // namespace l4host

extern "C" {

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

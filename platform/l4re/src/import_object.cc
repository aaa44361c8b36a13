#include "dataspace_object.h"
#include "env_state.h"
#include "gate_object.h"
#include "irq_object.h"
#include "task_objects.h"
#include "thread_ctx.h"

namespace l4host {

Kobject_ptr make_remote_thread_object(uint64_t id, Shared_fd client);
Kobject_ptr import_scheduler(l4_uint64_t id);

l4_msgtag_t reply_tag(long label, unsigned words) { return l4_msgtag(label, words, 0, 0); }

Kobject_ptr import_object(Kind kind, uint64_t id, std::vector<Shared_fd> const &fds) {
  switch (kind) {
    case Kind::Gate: {
      if (fds.empty()) return nullptr;
      Endpoint ep;
      ep.client = fds[0];
      if (fds.size() > 1) ep.server = fds[1];
      return std::make_shared<Gate_object>(std::move(ep));
    }
    case Kind::Thread: {
      if (fds.size() != 1) return nullptr;
      if (auto local = find_local_thread(id)) return make_thread_object(local);
      return make_remote_thread_object(id, fds[0]);
    }
    case Kind::Dataspace:
      return import_dataspace(id, fds);
    case Kind::Irq:
      return import_irq(id, fds);
    // Objects every task has its own of: the receiver gets a fresh one of
    // the kind (its region map stays the one it has).
    case Kind::Factory:
      return make_factory_object();
    case Kind::Scheduler:
      return import_scheduler(id);
    case Kind::Log:
      return make_log_object("");
    case Kind::Mem_alloc:
      return make_mem_alloc_service();
    default:
      return nullptr;
  }
}

}  // namespace l4host

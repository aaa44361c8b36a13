// The shared server thread and the binding of server objects to it.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/debugger.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/task.h>
#include <pthread-l4.h>
#include <thread_server.h>

#include <cstdio>

// Starts one thread that answers requests for the objects bound to it. Each binding labels a gate
// with the object's address, and the registry in the server loop turns that label back into the
// object, so an object must outlive its gate. A constructor failure is only printed; started_
// stays unset and the binding that creates its own gate then refuses.
Thread_server::Thread_server() : ios_(l4_utcb()) {
  if (pthread_create(&thread_, nullptr, &Thread_server::serve, this) != 0) {
    std::printf("create thread failed.");
    return;
  }
  thread_cap_ = pthread_getl4cap(thread_);
  if (l4_is_invalid_cap(thread_cap_)) {
    std::printf("create thread failed.");
    return;
  }
  started_ = true;
  l4_debugger_set_object_name(thread_cap_, "pov thread server thread");
}

void *Thread_server::serve(void *self) {
  auto *ts = static_cast<Thread_server *>(self);
  // Message registers belong to a thread, so the stream set up on the creator's registers is
  // replaced by one on the server thread's own.
  ts->ios_ = L4::Ipc::Iostream(l4_utcb());
  L4::Basic_registry registry;
  L4::Server<> server(l4_utcb());
  // The loop does not return, which is why the registry and server can live on this stack.
  server.loop(registry);
}

L4::Cap<L4::Thread> Thread_server::get_thread_cap() const { return L4::Cap<L4::Thread>(thread_cap_); }

l4_cap_idx_t Thread_server::bind_server_obj(L4::Server_object *obj) {
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return L4_INVALID_CAP;
  l4_msgtag_t t = l4_factory_create_gate(L4RE_FACTORY_CAP, slot, thread_cap_,
                                         reinterpret_cast<l4_umword_t>(obj));
  // Without a running server thread the gate would be one nobody answers.
  if (!started_ || l4_error(t) < 0) {
    std::printf("[%s]--[%d] <!ERROR!> Create ServerObj gate failed!!! \n", __func__, __LINE__);
    // The gate may exist even on this path, when only the thread is missing, so it is unmapped
    // before the slot can be reused.
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(slot, 0, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES);
    l4re_util_cap_free(slot);
    return L4_INVALID_CAP;
  }
  obj->set_obj_cap(L4::Cap<L4::Kobject>(slot));
  return slot;
}

// Here the gate belongs to the caller: a failed bind returns -1, keeps the slot allocated and
// leaves the object's capability unchanged.
int Thread_server::bind_server_obj(L4::Server_object *obj, L4::Cap<L4::Ipc_gate> gate) {
  if (gate.cap() & L4_INVALID_CAP_BIT)
    std::printf("[%s]--[%d] <!ERROR!> INVALID CAP, CAN NOT BE BIND \n", __func__, __LINE__);
  l4_msgtag_t t = l4_ipc_gate_bind_thread(gate.cap(), thread_cap_, reinterpret_cast<l4_umword_t>(obj));
  if (l4_error(t) < 0) {
    std::printf("[%s]--[%d] ipc bind is error\n", __func__, __LINE__);
    return -1;
  }
  obj->set_obj_cap(L4::Cap<L4::Kobject>(gate.cap()));
  return 0;
}

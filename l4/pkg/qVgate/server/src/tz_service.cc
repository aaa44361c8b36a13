/*
 * Runs one detached thread per service and carries requests to the normal world. Start-up is
 * serial: start_services creates a thread, then blocks until it has bound its gate or given up.
 * Afterwards ree_request posts an entry holding the record's address and sleeps on the record's
 * answer_lock until ree_release gives it back.
 */
#include "tz_service.h"

#include <l4/re/env.h>
#include <l4/cxx/ipc_server>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <nq_protocol.h>
#include <pthread-l4.h>
#include <pthread.h>

#include <cstdlib>

#include "dispatcher.h"
#include "gate_log.h"
#include "tz_servers.h"

namespace gate {

std::atomic<bool> start_phases_running{false};

namespace {

// Indexed by Service_id, so the order must match the enum; the name is also the capability looked
// up for the gate.
Tz_service services[kServiceCount] = {Tz_service("TZ_vfs"), Tz_service("TZ_msg"), Tz_service("TZ_drm_int"),
                                      Tz_service("TZ_reetime")};
char const *const start_lines[kServiceCount] = {"TZ_vfs_server start\n", "TZ_msg_server start\n",
                                                "TZ_drm_server start\n", "TZ_reetime_server start\n"};

// Lives on the stack of start_services, so the thread must not touch it after started.give().
struct Start {
  Service_id id;
  Binary_semaphore started{false};
};

L4::Server_object *make_server(Service_id id) {
  switch (id) {
    case kTzVfs: return new TZ_vfs_server(&services[id]);
    case kTzMsg: return new TZ_msg_server(&services[id]);
    case kTzDrm: return new TZ_drm_server(&services[id]);
    default: return new TZ_reetime_server(&services[id]);
  }
}

// Binds the gate of the record's name to this thread with the object as
// its label.
bool register_service(L4::Server_object *obj, char const *name) {
  l4_cap_idx_t gate = l4re_env_get_cap(name);
  if (l4_is_invalid_cap(gate)) return false;
  l4_umword_t label = reinterpret_cast<l4_umword_t>(obj);
  return l4_error(l4_ipc_gate_bind_thread(gate, pthread_getl4cap(pthread_self()), label)) >= 0;
}

void *service_thread(void *arg) {
  auto *st = static_cast<Start *>(arg);
  Service_id id = st->id;
  GATE_LOG(2, "%s", start_lines[id]);
  L4::Server_object *obj = make_server(id);
  if (!register_service(obj, services[id].name)) {
    GATE_ERR("failed to register Server\n");
    delete obj;
    st->started.give();
    return nullptr;
  }
  st->started.give();
  // Serve for ever; a label that names no object is answered -2.
  L4::Basic_registry registry;
  L4::Server<> srv(l4_utcb());
  srv.loop(registry);
}

}  // namespace

Tz_service &service(Service_id id) { return services[id]; }

int start_services() {
  for (int i = 0; i < kServiceCount; ++i) {
    Start st{Service_id(i)};
    pthread_t t;
    if (pthread_create(&t, nullptr, service_thread, &st) != 0) {
      GATE_ERR("creating server thread\n");
      std::abort();
    }
    pthread_detach(t);
    st.started.take();
  }
  return 0;
}

int ree_request(Tz_service &s, uint32_t sub_command, uint64_t arg1, bool with_arg1) {
  s.answer_lock.take();
  nq_entry e{};
  e.command = NQ_REE_ANSWER;
  e.sub_command = sub_command;
  e.handle = reinterpret_cast<uintptr_t>(&s);
  if (with_arg1) e.arg1 = arg1;
  // Set before the post: an answer may come before post returns, and ree_release would ignore it
  // while pending is false, leaving the caller blocked.
  s.pending.store(true);
  if (Dispatcher::get().post(e) != 0) {
    s.pending.store(false);
    s.answer_lock.give();
    return -1;
  }
  // The first take emptied the semaphore, so this one blocks until ree_release gives; the give
  // below refills it for the next request.
  s.answer_lock.take();
  s.answer_lock.give();
  return 0;
}

bool ree_release(Tz_service &s) {
  // The exchange lets one answer through: a duplicate reads false and gives nothing.
  if (!s.pending.exchange(false)) return false;
  s.answer_lock.give();
  return true;
}

}  // namespace gate

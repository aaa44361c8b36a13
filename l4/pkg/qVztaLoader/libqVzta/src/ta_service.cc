// The TA's service thread and its "ta_service" gate.
#include "zta_ta_service.h"

#include <l4/host/caller_task.h>
#include <l4/re/env>
#include <l4/re/util/object_registry>
#include <pthread-l4.h>
#include <pthread.h>
#include <unistd.h>

#include "call_chain.h"
#include "ta_main_priv.h"
#include "trlog.h"

namespace {

// One object for the whole process: the service thread registers it, and usermap_ds_cap() reads
// its gate.
Usermap_dataspace &usermap_ds() {
  static Usermap_dataspace ds;
  return ds;
}

// The registry binds both gates to this thread, so they can be answered while the main thread is
// busy in an entry point. The handler can live on this stack because server.loop() does not
// return.
void *service_thread_loop(void *) {
  L4Re::Util::Object_registry registry(L4::Cap<L4::Thread>(pthread_getl4cap(pthread_self())),
                                       L4Re::Env::env()->factory());
  Ta_service_handler handler;
  if (!registry.register_obj(&handler, "ta_service").is_valid()) {
    ZTA_LOG_ERR("service_thread_loop", "failed to register TA service handler\n");
    return nullptr;
  }
  // Registered before the loop starts, so a request that reaches "ta_service" early is dispatched
  // only once the user-map gate exists.
  if (!registry.register_obj(&usermap_ds()).is_valid()) {
    ZTA_LOG_ERR("service_thread_loop", "failed to register Usermap DS\n");
    return nullptr;
  }
  L4::Server<> server(l4_utcb());
  server.loop(registry);
}

}  // namespace

int Ta_service_handler::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = ~0u;
  ios >> op;
  if (op == kTaServiceOpEntryRunning) {
    // The loader's question alone: the task that started this TA.
    if (L4Re::Host::caller_task_id() != getppid()) return -L4_EPERM;
    ZtaMgmt::Entry_state e = ZtaMgmt::entry_state();
    ios << e.running_ms << e.take << e.loader_ticket << e.loader_taken_ms;
    return 0;
  }
  if (op != kTaServiceOpGetUsermap) return -L4_ENOSYS;
  ios << L4::Ipc::Snd_fpage(usermap_ds_cap(), L4_CAP_FPAGE_RWS, 0);
  return 0;
}

L4::Cap<L4::Kobject> usermap_ds_cap() { return usermap_ds().obj_cap(); }

// A result of 0 means only that the thread was created; its gates are registered later, on that
// thread, and a failure there is just logged.
int start_ta_service() {
  pthread_t t;
  int r = pthread_create(&t, nullptr, service_thread_loop, nullptr);
  if (r == 0) pthread_detach(t);
  return r;
}

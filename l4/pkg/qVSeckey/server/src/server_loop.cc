/*
 * Binds a named gate to the calling thread and serves requests in an endless loop. Registration
 * comes first and on the same thread, since the loop waits as the thread that runs it and
 * dispatches by the label each request brings.
 */
#include "server_loop.h"

#include <l4/re/env>
#include <l4/re/util/object_registry>
#include <l4/sys/task.h>
#include <pthread-l4.h>

namespace seckey {

bool seckey_register(L4::Server_object *obj, char const *name) {
  L4::Cap<L4::Thread> self(pthread_getl4cap(pthread_self()));
  if (!self.is_valid()) return false;
  L4Re::Util::Object_registry registry(self, L4Re::Env::env()->factory());
  return registry.register_obj(obj, name).is_valid();
}

void seckey_server_loop(l4_cap_idx_t rcv_slot) {
  L4::Ipc::Iostream ios(l4_utcb());
  bool with_window = l4_is_valid_cap(rcv_slot);
  auto open_window = [&] {
    if (with_window) ios << L4::Ipc::Small_buf(rcv_slot);
  };
  l4_umword_t label = 0;
  open_window();
  l4_msgtag_t tag = ios.wait(&label);
  for (;;) {
    // Also taken when a reply could not be delivered: there is no request to dispatch, so the loop
    // only waits again.
    if (tag.has_error()) {
      open_window();
      tag = ios.wait(&label);
      continue;
    }
    ios.Ostream::reset();
    long r = L4::Basic_registry::dispatch(label, ios);
    if (with_window)
      l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(rcv_slot, 0, L4_CAP_FPAGE_RWSD),
                    L4_FP_ALL_SPACES);
    open_window();
    // With the zero time-out, a caller not ready to receive loses its reply instead of blocking
    // this thread.
    tag = ios.reply_and_wait(&label, r, L4_IPC_SEND_TIMEOUT_0);
  }
}

}  // namespace seckey

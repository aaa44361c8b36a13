// The gateway thread that serves every scheduler proxy of the task, and the
// gates that lead to the proxies.
#include <l4/cxx/ipc_stream>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <pthread-l4.h>
#include <sched_proxy.h>

#include <condition_variable>
#include <cstring>

#include "tvm_log.h"

namespace KD_Glbl {
// Slot that takes the capability arriving with a request. gateway_main sets it once, and
// Sched_proxy::icu_request replaces it when a bound interrupt keeps the old slot, so it has to be
// read anew before each wait.
l4_cap_idx_t rcv_cap = L4_INVALID_CAP;
}

namespace {

struct Gateway {
  std::mutex lock;
  std::condition_variable up;
  bool started = false;
  bool failed = false;
  pthread_t handle{};
  l4_cap_idx_t thread = L4_INVALID_CAP;
};
Gateway gateway;

// Serves the proxies. Before every wait the receive window is the slot that
// takes a received thread or interrupt.
[[noreturn]] void serve() {
  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  l4_umword_t label = 0;
  // Reads rcv_cap at the time of the call, not once at the start, because a dispatched bind
  // request may have changed it.
  auto window = [u] {
    u->brs.bdr = 0;
    u->brs.br[0] = KD_Glbl::rcv_cap | L4_RCV_ITEM_SINGLE_CAP | L4_RCV_ITEM_LOCAL_ID | L4_ITEM_MAP;
  };
  window();
  l4_msgtag_t tag = ios.wait(&label);
  for (;;) {
    if (tag.has_error()) {
      window();
      tag = ios.wait(&label);
      continue;
    }
    // The gate label is the proxy's address with the sender's rights in the low two bits, so
    // 0x8003 leads to the object at 0x8000. This needs objects aligned to at least 4 bytes, with
    // their Server_object part at the address used as the label.
    auto *obj = reinterpret_cast<L4::Server_object *>(label & ~3UL);
    // Only the output side is reset: dispatch still has to read the request from the input side.
    ios.Ostream::reset();
    int r = obj ? obj->dispatch(label, ios) : -L4_ENOENT;
    // Has to follow dispatch and precede the next wait. With the old window, the next capability
    // would land in the slot of an interrupt that was just bound.
    window();
    if (r == L4::L4_ENOREPLY) {
      tag = ios.wait(&label);
      continue;
    }
    // The zero send timeout keeps a client that is not ready for its answer from holding up the
    // others.
    tag = ios.reply_and_wait(&label, r, L4_IPC_SEND_TIMEOUT_0);
  }
}

void *gateway_main(void *) {
  TVM_LOG(3, "schedule proxy say hello \n");
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  l4_cap_idx_t rcv = l4re_util_cap_alloc();
  {
    std::lock_guard<std::mutex> g(gateway.lock);
    gateway.thread = self;
    KD_Glbl::rcv_cap = rcv;
    gateway.failed = l4_is_invalid_cap(self) || l4_is_invalid_cap(rcv);
    gateway.started = true;
  }
  gateway.up.notify_all();
  // Read without the lock, since only this thread writes the flag. The waiting starter has already
  // been told of the failure.
  if (gateway.failed) return nullptr;
  TVM_LOG(2, "wait here \n");
  serve();
}

// Starts the gateway once; false when it cannot serve.
bool start_gateway() {
  std::unique_lock<std::mutex> g(gateway.lock);
  // The wait below releases the lock, so a second caller can get here before the thread has
  // reported. The handle is already set then, and the caller waits too instead of creating another
  // thread.
  if (!gateway.started && gateway.handle == pthread_t{}) {
    if (pthread_create(&gateway.handle, nullptr, gateway_main, nullptr) != 0) {
      TVM_ERR("Thread creation failed \n");
      return false;
    }
  }
  gateway.up.wait(g, [] { return gateway.started; });
  return !gateway.failed;
}

}  // namespace

int create_ipc_gate(L4::Cap<L4::Ipc_gate> *cap, L4::Cap<L4::Thread> thread, l4_umword_t label) {
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) {
    TVM_ERR("<!ERROR!> CAP INVALID\n");
    return 1;
  }
  // On failure the slot goes back and *cap keeps its old value; only success stores the gate.
  long r = l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, slot, thread.cap(), label));
  if (r != 0) {
    TVM_ERR("<!ERROR!> CAN'T ALLOC CAP : %s \n", std::strerror(r < -2000 ? EIO : int(-r)));
    l4re_util_cap_free(slot);
    return 1;
  }
  *cap = L4::Cap<L4::Ipc_gate>(slot);
  return 0;
}

// The proxy's address becomes the gate label, so the proxy must stay at that address and alive for
// as long as requests can arrive through the gate.
int get_sched_cap(Sched_proxy *proxy, L4::Cap<L4::Ipc_gate> *cap) {
  if (!proxy || !cap) return 1;
  if (!start_gateway()) return 1;
  L4::Cap<L4::Thread> thread(gateway.thread);
  L4::Cap<L4::Ipc_gate> gate;
  if (create_ipc_gate(&gate, thread, reinterpret_cast<l4_umword_t>(proxy)) != 0) {
    TVM_ERR("[%s][%d] create schedule cap fail \n", __func__, __LINE__);
    return 1;
  }
  proxy->set_obj_cap(L4::Cap<L4::Kobject>(gate.cap()));
  *cap = gate;
  return 0;
}

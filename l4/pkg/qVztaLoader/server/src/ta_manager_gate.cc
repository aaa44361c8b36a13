#include "ta_manager_gate.h"

#include <l4/cxx/exceptions>

#include <mutex>

#include "server_thread.h"

int ZtaMgmt::Zta_manager_server::dispatch(l4_umword_t, L4::Ipc::Iostream &) {
  return -L4_ENOSYS;
}

namespace ZtaLoader {
namespace {

struct Manager {
  ZtaMgmt::Zta_manager_server server;
  L4Re::Util::Object_registry *registry = nullptr;
  std::mutex lock;
  l4_cap_idx_t gate = L4_INVALID_CAP;
};

}  // namespace

l4_cap_idx_t ta_manager_gate() {
  static Manager *m = [] {
    L4Re::Util::Object_registry *r = start_server_thread("ta_manager");
    if (!r) throw L4::Runtime_error(-L4_ENOMEM, "creating server thread");
    Manager *made = new Manager;
    made->registry = r;
    return made;
  }();
  std::lock_guard<std::mutex> hold(m->lock);
  if (l4_is_valid_cap(m->gate)) return m->gate;
  L4::Cap<L4::Kobject> g = m->registry->register_obj(&m->server);
  if (!g.is_valid()) throw L4::Runtime_error(-L4_ENOMEM, "");
  m->gate = g.cap();
  return m->gate;
}

}  // namespace ZtaLoader

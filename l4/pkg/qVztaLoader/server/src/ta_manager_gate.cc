#include "ta_manager_gate.h"

#include <l4/cxx/exceptions>
#include <string.h>

#include <list>
#include <memory>
#include <mutex>

#include "server_thread.h"

namespace ZtaLoader {
namespace {

struct Manager_gate {
  std::unique_ptr<ZtaMgmt::Zta_manager_server> server;
  TEE_UUID uuid;
  l4_cap_idx_t gate;
};

struct Manager {
  std::mutex lock;
  std::list<Manager_gate> gates;
};

}  // namespace

l4_cap_idx_t ta_manager_gate(TEE_UUID const &ta) {
  static Manager *m = new Manager;
  std::lock_guard<std::mutex> hold(m->lock);
  for (Manager_gate const &g : m->gates)
    if (memcmp(&g.uuid, &ta, sizeof(ta)) == 0) return g.gate;
  // A thread of its own for each TA's gate: a request that waits on a TA
  // start (a bridge to a TA whose create entry point hangs) holds up only
  // the TA that asked, not every TA's bridges and caller lookups.
  L4Re::Util::Object_registry *r = start_server_thread("ta_manager");
  if (!r) throw L4::Runtime_error(-L4_ENOMEM, "creating server thread");
  std::unique_ptr<ZtaMgmt::Zta_manager_server> server(new ZtaMgmt::Zta_manager_server(ta));
  L4::Cap<L4::Kobject> g = r->register_obj(server.get());
  if (!g.is_valid()) throw L4::Runtime_error(-L4_ENOMEM, "");
  m->gates.push_back({std::move(server), ta, g.cap()});
  return g.cap();
}

}  // namespace ZtaLoader

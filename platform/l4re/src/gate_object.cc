#include "gate_object.h"

#include <l4/sys/err.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/kobject.h>
#include <sys/socket.h>

#include "cap_table.h"
#include "channel_name.h"
#include "kobject_protocol.h"
#include "thread_ctx.h"

namespace l4host {

std::shared_ptr<Gate_object> Gate_object::create() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  Endpoint ep;
  ep.client = share_fd(sv[0]);
  ep.server = share_fd(sv[1]);
  return std::make_shared<Gate_object>(std::move(ep));
}

bool Gate_object::invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned, l4_msgtag_t *reply) {
  if (tag.label() != L4_PROTO_KOBJECT) return false;
  l4_umword_t const *mr = u->mrs.mr;
  l4_umword_t op = tag.words() > 0 ? mr[0] : ~0UL;
  // A dataspace or name space served by a task is a gate to its clients.
  if (op == L4_KOBJECT_DEC_REFCNT_OP) {
    *reply = dec_refcnt_reply(tag, u);
    return true;
  }
  if (op != L4_IPC_GATE_BIND_OP) {
    *reply = reply_tag(-L4_ENOSYS);
    return true;
  }
  l4_umword_t label = tag.words() > 1 ? mr[1] : 0;
  l4_cap_idx_t thread = L4_INVALID_CAP;
  if (tag.items() > 0 && (mr[tag.words()] & L4_ITEM_MAP)) thread = mr[tag.words() + 1] & ~0xFFFUL;
  *reply = reply_tag(bind(thread, label));
  return true;
}

long Gate_object::bind(l4_cap_idx_t thread, l4_umword_t label) {
  if (!ep_.server) return -L4_EPERM;  // no right to serve this gate
  Cap_entry e = Cap_table::get().lookup(thread);
  if (!e.obj || e.obj->kind() != Kind::Thread) return -L4_EINVAL;
  auto ctx = find_local_thread(e.obj->endpoint()->id);
  if (!ctx) return -L4_EINVAL;  // only threads of this task can serve
  unbind_everywhere(ep_.server);
  // Named as this task's, so a caller can tell when the task serving the
  // gate has ended and nothing queued there will be taken.
  name_end(ep_.server->get(), End_kind::Gate);
  return ctx->bind(ep_.server, label) ? 0 : -L4_ENOMEM;
}

void Gate_object::unbind() {
  if (ep_.server) unbind_everywhere(ep_.server);
}

Export Gate_object::export_to(unsigned rights) const {
  Export x;
  x.kind = Kind::Gate;
  x.fds.push_back(ep_.client);
  // The right to serve travels only with the delete right.
  if (ep_.server && (rights & L4_CAP_FPAGE_D)) x.fds.push_back(ep_.server);
  return x;
}

std::shared_ptr<Kobject> Gate_object::reduced(unsigned rights) const {
  if (!ep_.server || (rights & L4_CAP_FPAGE_D)) return nullptr;
  Endpoint ep = ep_;
  ep.server.reset();
  return std::make_shared<Gate_object>(std::move(ep));
}

void Gate_object::destroy() {
  // Shutting the server end down ends the gate for every holder in every
  // task: queued and later calls see their partner gone.
  if (ep_.server) {
    unbind_everywhere(ep_.server);
    shutdown(ep_.server->get(), SHUT_RDWR);
  }
}

}  // namespace l4host

extern "C" {

l4_msgtag_t l4_ipc_gate_bind_thread(l4_cap_idx_t gate, l4_cap_idx_t thread, l4_umword_t label) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = L4_IPC_GATE_BIND_OP;
  mr[1] = label;
  mr[2] = L4_ITEM_MAP;
  mr[3] = l4_obj_fpage(thread, 0, L4_CAP_FPAGE_RWS).raw;
  return l4_ipc_call(gate, u, l4_msgtag(L4_PROTO_KOBJECT, 2, 1, 0), L4_IPC_NEVER);
}

}  // extern "C"

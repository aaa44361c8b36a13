/*
 * Implements interrupt objects on top of a gate, together with the C calls that use them. The C
 * functions write an operation and its arguments into the calling thread's message registers and
 * make an IPC call on the capability. For an interrupt object, Kernel_object::invoke() checks the
 * protocol label and word count and passes the message to serve() in the calling process. serve()
 * binds, unbinds or triggers the gate in gate_, and a trigger travels as a message through the
 * gate's sockets.
 */
#include "irq_object.h"

#include <errno.h>
#include <l4/sys/err.h>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "ipc_core.h"
#include "wire_message.h"

namespace l4host {

std::shared_ptr<Irq_object> Irq_object::create() {
  auto gate = Gate_object::create();
  return gate ? std::make_shared<Irq_object>(std::move(gate)) : nullptr;
}

l4_msgtag_t Irq_object::serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) {
  l4_umword_t const *mr = u->mrs.mr;
  unsigned words = tag.words();
  switch (op) {
    case L4_IRQ_OP_ATTACH: {
      l4_umword_t label = words > 1 ? mr[1] : 0;
      l4_cap_idx_t thread = L4_INVALID_CAP;
      // The map item follows the message words: with the two words of l4_irq_attach() it is mr[2]
      // and mr[3]. The mask drops the low 12 bits of the flexpage and leaves the capability index;
      // without an item bind() gets L4_INVALID_CAP.
      if (tag.items() > 0 && (mr[words] & L4_ITEM_MAP)) thread = mr[words + 1] & ~0xFFFUL;
      // A copy that may only trigger has no receiving end to bind.
      return reply_tag(gate_->bind(thread, label));
    }
    case L4_IRQ_OP_TRIGGER:
      return reply_tag(trigger());
    case L4_IRQ_OP_DETACH:
      if (!gate_->endpoint()->server) return reply_tag(-L4_EPERM);
      gate_->unbind();
      return reply_tag(0);
    case L4_IRQ_OP_UNMASK:
      return reply_tag(0);
    default:
      return reply_tag(-L4_ENOSYS);
  }
}

// Returns 0 for a sent message and for a coalesced one alike: if the first of three triggers is
// still queued when the other two look, the receiver gets one message.
long Irq_object::trigger() {
  Endpoint const &ep = *gate_->endpoint();
  if (!ep.client) return -L4_EINVAL;
  // A message still queued for the receiver stands for this trigger too.
  int queued = 0;
  if (ioctl(ep.client->get(), SIOCOUTQ, &queued) == 0 && queued > 0) return 0;
  Message m;
  m.hdr.magic = kWireMagic;
  m.hdr.tag = uint32_t(l4_msgtag(L4_PROTO_IRQ, 0, 0, 0).raw);
  // MSG_DONTWAIT keeps the triggering thread from blocking; a full socket (EAGAIN) counts as
  // success.
  int err = send_message(ep.client->get(), m, MSG_DONTWAIT);
  if (err == 0 || err == EAGAIN) return 0;
  return -L4_ENOENT;
}

Export Irq_object::export_to(unsigned rights) const {
  // As for a gate: the receiving end travels only with the delete right.
  Export x = gate_->export_to(rights);
  x.kind = Kind::Irq;
  return x;
}

// The sending end, fds[0], is required. Without a second descriptor the object has no receiving
// end, and a detach through it is answered with -L4_EPERM.
Kobject_ptr import_irq(l4_uint64_t, std::vector<Shared_fd> const &fds) {
  if (fds.empty() || !fds[0]) return nullptr;
  Endpoint ep;
  ep.client = fds[0];
  if (fds.size() > 1) ep.server = fds[1];
  return std::make_shared<Irq_object>(std::make_shared<Gate_object>(std::move(ep)));
}

}  // namespace l4host

using namespace l4host;

extern "C" {

l4_msgtag_t l4_factory_create_irq(l4_cap_idx_t factory, l4_cap_idx_t irq) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = l4_umword_t(l4_mword_t(L4_FACTORY_IRQ));
  u->brs.bdr = 0;
  // The receive window has to be set before the call, since the reply maps the new object into
  // slot irq.
  u->brs.br[0] = (irq & ~0xFFFUL) | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  return l4_ipc_call(factory, u, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0), L4_IPC_NEVER);
}

l4_msgtag_t l4_irq_attach(l4_cap_idx_t irq, l4_umword_t label, l4_cap_idx_t thread) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = L4_IRQ_OP_ATTACH;
  mr[1] = label;
  mr[2] = L4_ITEM_MAP;
  mr[3] = l4_obj_fpage(thread, 0, L4_CAP_FPAGE_RWS).raw;
  return l4_ipc_call(irq, u, l4_msgtag(L4_PROTO_IRQ, 2, 1, 0), L4_IPC_NEVER);
}

static l4_msgtag_t irq_op(l4_cap_idx_t irq, l4_umword_t op) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = op;
  return l4_ipc_call(irq, u, l4_msgtag(L4_PROTO_IRQ, 1, 0, 0), L4_IPC_NEVER);
}

l4_msgtag_t l4_irq_detach(l4_cap_idx_t irq) { return irq_op(irq, L4_IRQ_OP_DETACH); }
l4_msgtag_t l4_irq_trigger(l4_cap_idx_t irq) { return irq_op(irq, L4_IRQ_OP_TRIGGER); }
l4_msgtag_t l4_irq_unmask(l4_cap_idx_t irq) { return irq_op(irq, L4_IRQ_OP_UNMASK); }

// The capability is ignored: this waits on the calling thread's own queue, so the interrupt must
// be attached to that thread. The sender's label is dropped.
l4_msgtag_t l4_irq_receive(l4_cap_idx_t, l4_timeout_t to) {
  l4_umword_t label = 0;
  return l4_ipc_wait(l4_utcb(), &label, to);
}

static l4_msgtag_t icu_call(l4_cap_idx_t icu, l4_umword_t op, unsigned irqnum, l4_cap_idx_t irq) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = op;
  mr[1] = irqnum;
  unsigned items = 0;
  // Without a valid capability, as for a raise, the message carries its two words and no map item.
  if (l4_is_valid_cap(irq)) {
    mr[2] = L4_ITEM_MAP;
    mr[3] = l4_obj_fpage(irq, 0, L4_CAP_FPAGE_RWS).raw;
    items = 1;
  }
  return l4_ipc_call(icu, u, l4_msgtag(L4_PROTO_IRQ, 2, items, 0), L4_IPC_NEVER);
}

l4_msgtag_t l4_icu_bind(l4_cap_idx_t icu, unsigned irqnum, l4_cap_idx_t irq) {
  return icu_call(icu, L4_ICU_OP_BIND, irqnum, irq);
}
l4_msgtag_t l4_icu_unbind(l4_cap_idx_t icu, unsigned irqnum, l4_cap_idx_t irq) {
  return icu_call(icu, L4_ICU_OP_UNBIND, irqnum, irq);
}
l4_msgtag_t l4_icu_raise(l4_cap_idx_t icu, unsigned irqnum) {
  return icu_call(icu, L4_ICU_OP_RAISE, irqnum, L4_INVALID_CAP);
}

}  // extern "C"

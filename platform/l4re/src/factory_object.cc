// The factory (slot 2): creates IPC gates into the caller's receive window.
// Word 0 names the protocol of the object to create; arguments follow as
// tagged values.
#include <l4/sys/err.h>
#include <l4/sys/factory.h>

#include "cap_table.h"
#include "gate_object.h"
#include "irq_object.h"
#include "ipc_core.h"
#include "vm_object.h"

namespace l4host {
namespace {

// The first receive window of the register area, or the invalid selector.
l4_cap_idx_t receive_slot(l4_utcb_t *u) {
  l4_umword_t w = u->brs.br[0];
  if (!(w & L4_ITEM_MAP)) return L4_INVALID_CAP;
  if (w & L4_RCV_ITEM_SINGLE_CAP) return w & ~0xFFFUL;
  return u->brs.br[1] & ~0xFFFUL;
}

class Factory : public Kernel_object {
 public:
  Kind kind() const override { return Kind::Factory; }

 protected:
  long protocol() const override { return L4_PROTO_FACTORY; }
  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) override {
    // Word 0 is the protocol of the object to make, a 32-bit signed value.
    switch (int32_t(uint32_t(op))) {
      case 0:
        return create_gate(tag, u);
      case -1:
        return create_irq(u);
      case L4_PROTO_VM:
        return create_vm(u);
      default:
        // Dataspaces come from the memory allocator; region maps, logs and
        // schedulers from the allocator's factory.
        return reply_tag(-L4_ENOSYS);
    }
  }

 private:
  static l4_msgtag_t create_gate(l4_msgtag_t tag, l4_utcb_t *u) {
    unsigned words = tag.words();
    l4_umword_t const *mr = u->mrs.mr;
    // One optional word argument: the label.
    l4_umword_t label = 0;
    if (words >= 3 && (mr[1] & 0xFFFF) == L4_VARG_TYPE_UMWORD) label = mr[2];
    l4_cap_idx_t thread = L4_INVALID_CAP;
    if (tag.items() > 0 && (mr[words] & L4_ITEM_MAP)) thread = mr[words + 1] & ~0xFFFUL;

    l4_cap_idx_t slot = receive_slot(u);
    if (l4_is_invalid_cap(slot) || l4_cap_slot(slot) >= Cap_table::kSlots)
      return reply_tag(-L4_EINVAL);
    auto gate = Gate_object::create();
    if (!gate) return reply_tag(-L4_ENOMEM);
    if (l4_is_valid_cap(thread)) {
      long r = gate->bind(thread, label);
      if (r < 0) return reply_tag(r);
    }
    Cap_table::get().install(slot, gate, L4_CAP_FPAGE_RWSD);
    return reply_tag(0);
  }

  static l4_msgtag_t create_irq(l4_utcb_t *u) {
    l4_cap_idx_t slot = receive_slot(u);
    if (l4_is_invalid_cap(slot) || l4_cap_slot(slot) >= Cap_table::kSlots)
      return reply_tag(-L4_EINVAL);
    auto irq = Irq_object::create();
    if (!irq) return reply_tag(-L4_ENOMEM);
    Cap_table::get().install(slot, irq, L4_CAP_FPAGE_RWSD);
    return reply_tag(0);
  }

  static l4_msgtag_t create_vm(l4_utcb_t *u) {
    l4_cap_idx_t slot = receive_slot(u);
    if (l4_is_invalid_cap(slot) || l4_cap_slot(slot) >= Cap_table::kSlots)
      return reply_tag(-L4_EINVAL);
    Cap_table::get().install(slot, make_vm_object(), L4_CAP_FPAGE_RWSD);
    return reply_tag(0);
  }
};

}  // namespace

Kobject_ptr make_factory_object() { return std::make_shared<Factory>(); }

}  // namespace l4host

extern "C" {

l4_msgtag_t l4_factory_create_gate(l4_cap_idx_t factory, l4_cap_idx_t gate, l4_cap_idx_t thread,
                                   l4_umword_t label) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = 0;
  mr[1] = (4UL << 16) | L4_VARG_TYPE_UMWORD;
  mr[2] = label;
  unsigned items = 0;
  if (l4_is_valid_cap(thread)) {
    mr[3] = L4_ITEM_MAP;
    mr[4] = l4_obj_fpage(thread, 0, L4_CAP_FPAGE_RWS).raw;
    items = 1;
  }
  u->brs.bdr = 0;
  u->brs.br[0] = (gate & ~0xFFFUL) | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  return l4_ipc_call(factory, u, l4_msgtag(L4_PROTO_FACTORY, 3, items, 0), L4_IPC_NEVER);
}

}  // extern "C"

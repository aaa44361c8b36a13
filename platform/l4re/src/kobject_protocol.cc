// The kernel-object protocol (-10): the call every capability answers, and
// the answer of the objects that accept it.
#include "kobject_protocol.h"

#include <l4/sys/err.h>
#include <l4/sys/kobject.h>

#include "kobject.h"

namespace l4host {

l4_msgtag_t dec_refcnt_reply(l4_msgtag_t tag, l4_utcb_t *u) {
  if (tag.words() < 1 || u->mrs.mr[0] != L4_KOBJECT_DEC_REFCNT_OP) return reply_tag(-L4_ENOSYS);
  // Every capability here is a reference of its own (a shared object in the
  // task, a descriptor in every other), so an object already ends with its
  // last capability: the creator's extra reference that the kernel counts
  // does not exist, and dropping it changes nothing.
  if (tag.words() < 2 || l4_mword_t(u->mrs.mr[1]) != 1) return reply_tag(-L4_EINVAL);
  return reply_tag(0);
}

}  // namespace l4host

extern "C" l4_msgtag_t l4_kobject_dec_refcnt(l4_cap_idx_t obj, l4_mword_t diff) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_KOBJECT_DEC_REFCNT_OP;
  u->mrs.mr[1] = l4_umword_t(diff);
  return l4_ipc_call(obj, u, l4_msgtag(L4_PROTO_KOBJECT, 2, 0, 0), L4_IPC_NEVER);
}

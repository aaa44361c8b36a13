/*
 * Keeps a map from line number to the object bound there and triggers that object when the line is
 * raised. Objects arrive through the single receive slot rcv_, so arm() must run before the first
 * request and again once bind() has given the slot away. A request with the right protocol label
 * first frees the lines whose binder has ended.
 */
#include "icu_server.h"

#include <l4/host/caller_task.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>
#include <l4/sys/task.h>
#include <poll.h>
#include <unistd.h>

#include <iterator>

namespace icusvc {

bool Icu_server::arm() {
  if (l4_is_invalid_cap(rcv_)) rcv_ = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(rcv_)) return false;
  l4_buf_regs_t *b = l4_utcb_br();
  b->bdr = 0;
  b->br[0] = rcv_ | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  return true;
}

int Icu_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  if (ios.tag().label() != L4_PROTO_IRQ) return -L4_EBADPROTO;
  l4_uint32_t op = ~0u, line = ~0u;
  ios >> op >> line;
  // Done before the operation, so a bind can take a line whose binder has just ended.
  unbind_ended();
  if (line >= kLines) return -L4_ERANGE;
  switch (op) {
    case L4_ICU_OP_BIND:
      return bind(line, ios);
    case L4_ICU_OP_UNBIND:
      return unbind(line);
    case L4_ICU_OP_INFO:
      ios << l4_uint32_t(kLines);
      return 0;
    case L4_ICU_OP_RAISE:
      return raise(line);
    default:
      return -L4_ENOSYS;
  }
}

int Icu_server::bind(unsigned line, L4::Ipc::Iostream &ios) {
  // The object must have come with the request, into the armed window.
  if (ios.tag().items() < 1 || l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, rcv_)) != 1)
    return -L4_EINVAL;
  if (lines_.count(line)) return -L4_EBUSY;
  pid_t task = L4Re::Host::caller_task_id();
  int watch = L4Re::Host::caller_task_watch();
  if (watch < 0) return -L4_EINVAL;  // the binder has ended already
  lines_[line] = Binding{rcv_, task, watch};
  // The binding now owns the slot until drop() frees it. Clearing rcv_ makes arm() allocate
  // another, so the next object does not land on this one.
  rcv_ = L4_INVALID_CAP;
  return arm() ? 0 : -L4_ENOMEM;
}

int Icu_server::unbind(unsigned line) {
  // Whatever object the caller names, the line's binding goes, when the
  // caller is the task that bound it.
  auto it = lines_.find(line);
  if (it == lines_.end()) return -L4_ENOENT;
  if (it->second.task != L4Re::Host::caller_task_id()) return -L4_EPERM;
  drop(it);
  arm();
  return 0;
}

void Icu_server::drop(std::map<unsigned, Binding>::iterator it) {
  l4re_util_cap_free_um(it->second.object);
  close(it->second.watch);
  lines_.erase(it);
}

void Icu_server::unbind_ended() {
  for (auto it = lines_.begin(); it != lines_.end();) {
    pollfd p{it->second.watch, POLLIN, 0};
    auto next = std::next(it);
    // The zero timeout keeps this from blocking: 1 means the binder has ended, 0 leaves the line
    // bound. The erase in drop() invalidates only this iterator, so next stays usable.
    if (poll(&p, 1, 0) == 1) drop(it);
    it = next;
  }
}

int Icu_server::raise(unsigned line) {
  auto it = lines_.find(line);
  if (it == lines_.end()) return -L4_ENOENT;
  return int(l4_error(l4_irq_trigger(it->second.object)));
}

}  // namespace icusvc

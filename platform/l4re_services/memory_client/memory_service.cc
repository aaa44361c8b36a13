/*
 * Serves physical memory chunks in two steps that share a table of pending requests. dispatch
 * reads the words, drops the view behind the previous answer and picks the step. request files a
 * checked address, order and attributes under a token; commit redeems the token, attaches the
 * chunk here and answers with a flexpage of that view.
 */
#include "memory_service.h"

#include <l4/host/phys_mem.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <memory_client_protocol.h>

namespace memsvc {

using L4Re::Host::Phys_range;
using L4Re::Host::World;

int Memory_service::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  if (ios.tag().label() != 0) return -L4_EBADPROTO;
  l4_uint32_t w[MEMORY_CLIENT_WORDS] = {~0u};
  for (auto &x : w) ios >> x;
  // Words are read first: releasing uses this thread's registers.
  release_last();
  switch (w[0]) {
    case MEMORY_CLIENT_OP_REQUEST:
      return request(w, ios);
    case MEMORY_CLIENT_OP_COMMIT:
      return commit(w, ios);
    default:
      return -L4_ENOSYS;
  }
}

int Memory_service::request(l4_uint32_t const *w, L4::Ipc::Iostream &ios) {
  l4_uint32_t lo = w[2], hi = w[3], attr = w[4], order = w[5];
  l4_uint64_t pa = (l4_uint64_t(hi) << 32) | lo;
  if (order < MEMORY_CLIENT_MIN_ORDER || order > MEMORY_CLIENT_MAX_ORDER) return -L4_EINVAL;
  l4_uint64_t size = l4_uint64_t(1) << order;
  // The address must be a multiple of the size: with order 16, 0x12340000 passes, while 0x12341000
  // leaves 0x1000 and is refused.
  if (pa & (size - 1)) return -L4_EINVAL;
  Phys_range r;
  if (!L4Re::Host::phys_mem_find(pa, size, &r)) return -L4_ENOENT;
  // The normal world's service hands out only what the normal world owns.
  if (ns_ && (r.world != World::Normal || !(attr & MEMORY_CLIENT_ATTR_NS))) return -L4_EPERM;
  // The map is sorted by token, so until the counter wraps this drops the oldest request, whose
  // commit then gets -L4_ENOENT.
  if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
  l4_uint32_t token = next_token_++;
  if (next_token_ == 0) next_token_ = 1;
  pending_[token] = Pending{pa, order, attr};
  ios << token;
  return 0;
}

int Memory_service::commit(l4_uint32_t const *w, L4::Ipc::Iostream &ios) {
  l4_uint32_t token = w[2], order = w[3], attr = w[4], order2 = w[5];
  auto it = pending_.find(token);
  if (it == pending_.end()) return -L4_ENOENT;
  Pending p = it->second;
  // The token is used up before the comparison, so a commit with a wrong order or attribute needs
  // a new request.
  pending_.erase(it);
  if (p.order != order || order2 != order || p.attr != attr) return -L4_EINVAL;
  l4_uint64_t size = l4_uint64_t(1) << order;
  l4_cap_idx_t ds = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(ds)) return -L4_ENOMEM;
  if (L4Re::Host::phys_mem_dataspace(p.pa, size, ds) != 0) {
    l4re_util_cap_free_um(ds);
    return -L4_ENOENT;
  }
  bool writable = attr & MEMORY_CLIENT_ATTR_WRITE;
  void *addr = nullptr;
  // Passing order as the alignment puts the view on a multiple of its size, as a flexpage needs.
  int r = l4re_rm_attach(&addr, size, L4RE_RM_SEARCH_ADDR | (writable ? 0 : L4RE_RM_READ_ONLY), ds, 0, order);
  if (r != 0) {
    l4re_util_cap_free_um(ds);
    return -L4_ENOMEM;
  }
  last_addr_ = reinterpret_cast<l4_addr_t>(addr);
  last_ds_ = ds;
  l4_fpage_t fp;
  // The order sits from bit 6 up and the rights in the low bits: order 12 and writable add 0x300 +
  // 0x10 + 6 = 0x316.
  fp.raw = last_addr_ | (l4_umword_t(order) << 6) | 0x10 | (writable ? 6 : 4);
  ios << L4::Ipc::Snd_fpage(fp, 0);
  return 0;
}

void Memory_service::release_last() {
  if (!last_addr_) return;
  l4re_rm_detach(reinterpret_cast<void *>(last_addr_));
  l4re_util_cap_free_um(last_ds_);
  last_addr_ = 0;
  last_ds_ = L4_INVALID_CAP;
}

}  // namespace memsvc

// The memory allocator's calls, made on the capability they are given: the
// task's own allocator (the stand-in every task has in slot 7) allocates
// here; any other allocator is a gate served by another task (a host's
// capability provider for a hosted sub-task), which is asked over the
// memory-allocator protocol, so what it hands out counts against the quota
// it keeps.
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "cap_table.h"
#include "dataspace_object.h"

namespace l4host {
namespace {

constexpr unsigned long kPage = 4096;
constexpr long kProtoMemAlloc = 0x4004;
enum : l4_umword_t { kOpAlloc = 0, kOpFree = 1 };
// How a free names the allocation: the word the allocator answered, in the
// form of a local identifier (this host delivers none of its own).
constexpr l4_umword_t kLocalId = 0x0C;

struct Remote {
  l4_cap_idx_t allocator;
  l4_umword_t record;
};

// Dataspaces this task got from allocators served elsewhere, by slot.
std::mutex remote_lock;
std::map<l4_cap_idx_t, Remote> &remote() {
  static auto *m = new std::map<l4_cap_idx_t, Remote>;
  return *m;
}

long alloc_here(unsigned long size, l4re_ds_t mem, unsigned long flags) {
  unsigned long rounded = (size + kPage - 1) & ~(kPage - 1);
  if (rounded < size) return -L4_ENOMEM;
  Kobject_ptr ds;
  if (flags & L4RE_MA_CONTINUOUS) {
    l4_uint64_t pa;
    if (L4Re::Host::phys_mem_alloc(rounded, L4Re::Host::World::Secure, &pa) != 0) return -L4_ENOMEM;
    L4Re::Host::Phys_range r;
    if (!L4Re::Host::phys_mem_find(pa, rounded, &r)) return -L4_ENOMEM;
    int fd = fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -L4_ENOMEM;
    ds = std::make_shared<Ds_object>(share_fd(fd), r.offset + (pa - r.pa), size);
  } else {
    int fd = memfd_create("l4re_ds", MFD_CLOEXEC);
    if (fd < 0) return -L4_ENOMEM;
    Shared_fd f = share_fd(fd);
    if (ftruncate(fd, off_t(rounded)) != 0) return -L4_ENOMEM;
    ds = std::make_shared<Ds_object>(f, 0, size);
  }
  return Cap_table::get().install(mem, ds, L4_CAP_FPAGE_RWSD) ? 0 : -L4_EINVAL;
}

long alloc_remote(l4_cap_idx_t srv, unsigned long size, l4re_ds_t mem, unsigned long flags) {
  if (size > 0xFFFFFFFFUL) return -L4_ENOMEM;  // the protocol carries 32 bits
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = kOpAlloc;
  mr[1] = size;
  mr[2] = flags;
  u->brs.bdr = 0;
  u->brs.br[0] = (mem & ~0xFFFUL) | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_msgtag_t t = l4_ipc_call(srv, u, l4_msgtag(kProtoMemAlloc, 3, 0, 0), L4_IPC_NEVER);
  long r = l4_error_u(t, u);
  if (r < 0) return r;
  if (t.words() < 1 || t.items() < 1) return -L4_EBADPROTO;
  l4_umword_t record = mr[0];
  Cap_entry e = Cap_table::get().lookup(mem);
  if (!e.obj || e.obj->kind() != Kind::Dataspace) return -L4_EBADPROTO;
  std::lock_guard<std::mutex> hold(remote_lock);
  remote()[mem & ~0xFFFUL] = Remote{srv, record};
  return 0;
}

long free_remote(Remote const &r, l4re_ds_t mem) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = kOpFree;
  mr[1] = kLocalId;
  mr[2] = r.record;
  long e = l4_error_u(l4_ipc_call(r.allocator, u, l4_msgtag(kProtoMemAlloc, 3, 0, 0), L4_IPC_NEVER), u);
  if (e < 0) return e;
  Cap_table::get().remove(mem);
  return 0;
}

}  // namespace
}  // namespace l4host

using namespace l4host;

extern "C" {

long l4re_ma_alloc_srv(l4_cap_idx_t srv, unsigned long size, l4re_ds_t mem, unsigned long flags) {
  if (size == 0 || l4_is_invalid_cap(mem)) return -L4_EINVAL;
  Cap_entry e = Cap_table::get().lookup(srv);
  if (!e.obj) return -L4_EINVAL;
  if (e.obj->kind() == Kind::Mem_alloc) return alloc_here(size, mem, flags);
  return alloc_remote(srv, size, mem, flags);
}

long l4re_ma_alloc(unsigned long size, l4re_ds_t mem, unsigned long flags) {
  return l4re_ma_alloc_srv(l4re_env()->mem_alloc, size, mem, flags);
}

long l4re_ma_free_srv(l4_cap_idx_t srv, l4re_ds_t mem) {
  Remote r{L4_INVALID_CAP, 0};
  {
    std::lock_guard<std::mutex> hold(remote_lock);
    auto it = remote().find(mem & ~0xFFFUL);
    if (it != remote().end()) {
      r = it->second;
      // Only the allocator that handed it out takes it back.
      if (l4_is_valid_cap(srv) && (srv & ~0xFFFUL) != (r.allocator & ~0xFFFUL)) return -L4_EINVAL;
      remote().erase(it);
    }
  }
  if (l4_is_valid_cap(r.allocator)) return free_remote(r, mem);
  Cap_entry e = Cap_table::get().lookup(mem);
  if (!e.obj || e.obj->kind() != Kind::Dataspace) return -L4_EINVAL;
  Cap_table::get().remove(mem);
  return 0;
}

long l4re_ma_free(l4re_ds_t mem) { return l4re_ma_free_srv(L4_INVALID_CAP, mem); }

}  // extern "C"

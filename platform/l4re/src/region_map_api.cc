// The region manager and dataspace calls of the task, and the standard
// capabilities of slots 5 and 7 (the allocator's calls: mem_alloc_client.cc).
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "cap_table.h"
#include "dataspace_object.h"
#include "ipc_core.h"
#include "region_map.h"
#include "task_objects.h"

namespace l4host {
namespace {

constexpr unsigned long kPage = 4096;

// The region manager is carried out in this process; it answers no IPC
// protocol of its own. Every task has its own: one mapped into a new task
// leaves the task its own.
class Local_service : public Kobject {
 public:
  explicit Local_service(Kind k) : kind_(k) {}
  Kind kind() const override { return kind_; }
  bool invoke(l4_msgtag_t, l4_utcb_t *, unsigned, l4_msgtag_t *reply) override {
    *reply = reply_tag(-L4_ENOSYS);
    return true;
  }
  Export export_to(unsigned) const override {
    Export x;
    x.kind = kind_;
    return x;
  }

 private:
  Kind kind_;
};

__attribute__((constructor(102))) void install_memory_caps() {
  Cap_table::get().install(L4RE_RM_CAP, std::make_shared<Local_service>(Kind::Region_map), L4_CAP_FPAGE_RWSD);
  // A starter may give the task a capability provider of its own in this
  // slot (a hosted sub-task); it stays.
  if (!Cap_table::get().lookup(L4RE_MEM_ALLOC_CAP).obj)
    Cap_table::get().install(L4RE_MEM_ALLOC_CAP, make_mem_alloc_service(), L4_CAP_FPAGE_RWSD);
}

// Dataspace protocol call on a served dataspace: stats.
long remote_size(l4_cap_idx_t ds) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4RE_DS_OP_STATS;
  l4_msgtag_t t = l4_ipc_call(ds, u, l4_msgtag(L4RE_PROTO_DATASPACE, 1, 0, 0), L4_IPC_NEVER);
  long r = l4_error_u(t, u);
  if (r < 0) return r;
  if (t.words() < 1) return -L4_EBADPROTO;
  return long(u->mrs.mr[0]);
}

// Fills a placed range from a served dataspace, one map request a page.
long populate(l4_cap_idx_t ds, l4_addr_t start, unsigned long size, l4_addr_t offs, bool writable) {
  l4_utcb_t *u = l4_utcb();
  for (unsigned long done = 0; done < size; done += kPage) {
    u->mrs.mr[0] = L4RE_DS_OP_MAP;
    u->mrs.mr[1] = offs + done;
    u->mrs.mr[2] = start + done;
    u->mrs.mr[3] = writable ? L4RE_DS_MAP_WRITABLE : 0;
    u->brs.bdr = 0;
    u->brs.br[0] = L4_ITEM_MAP;
    u->brs.br[1] = (start + done) | (12UL << 6) | 0x10 | (writable ? 6 : 4);
    l4_msgtag_t t = l4_ipc_call(ds, u, l4_msgtag(L4RE_PROTO_DATASPACE, 4, 0, 0), L4_IPC_NEVER);
    long r = l4_error_u(t, u);
    if (r < 0) return r;
    if (r > 0) return -L4_EBADPROTO;
    // A page the server could not hand over would fault at first touch:
    // the attach fails now instead.
    if (t.items() < 1 || t.words() + 1 >= L4_UTCB_GENERIC_DATA_SIZE || u->mrs.mr[t.words() + 1] == 0)
      return -L4_EFAULT;
  }
  return 0;
}

}  // namespace
}  // namespace l4host

using namespace l4host;

extern "C" {

int l4re_rm_reserve_area(l4_addr_t *start, unsigned long size, unsigned flags, unsigned char align) {
  return int(Region_map::get().reserve_area(start, size, flags & L4RE_RM_SEARCH_ADDR, align));
}

int l4re_rm_free_area(l4_addr_t addr) { return int(Region_map::get().free_area(addr)); }

int l4re_rm_attach(void **start, unsigned long size, unsigned long flags, l4re_ds_t mem, l4_addr_t offs,
                   unsigned char align) {
  if (!start) return -L4_EINVAL;
  if (offs % kPage != 0) return -L4_EINVAL;
  Cap_entry e = Cap_table::get().lookup(mem);
  if (!e.obj) return -L4_ENOENT;
  bool writable = !(flags & L4RE_RM_READ_ONLY) && (e.rights & L4_CAP_FPAGE_W);
  auto *local = e.obj->kind() == Kind::Dataspace ? static_cast<Ds_object *>(e.obj.get()) : nullptr;
  long total = local ? long(local->size()) : -L4_EINVAL;
  if (!local) {
    if (!e.obj->endpoint()) return -L4_EINVAL;
    if (size == 0) total = remote_size(mem);
  }
  if (size == 0) {
    if (total < 0) return int(total);
    if (l4_addr_t(total) <= offs) return -L4_ERANGE;
    size = l4_addr_t(total) - offs;
  } else if (local) {
    // A region covers whole pages, so the page that holds the last byte
    // may be attached whole.
    l4_uint64_t pages = (local->size() + kPage - 1) & ~l4_uint64_t(kPage - 1);
    if (offs > pages || size > pages - offs) return -L4_ERANGE;
  }
  l4_addr_t a = reinterpret_cast<l4_addr_t>(*start);
  Region_map &rm = Region_map::get();
  long r = rm.place(&a, size, flags & L4RE_RM_SEARCH_ADDR, flags & L4RE_RM_IN_AREA, align);
  if (r < 0) return int(r);
  Backing b;
  if (local) {
    b.fd = local->fd();
    b.offset = local->offset() + offs;
    b.writable = writable;
  }
  r = rm.add_region(a, size, mem & ~0xFFFUL, b);
  if (r < 0) return int(r);
  if (!local) {
    r = populate(mem, a, size, offs, writable);
    if (r < 0) {
      rm.detach(a, 1, false, nullptr);
      return int(r);
    }
  }
  *start = reinterpret_cast<void *>(a);
  return 0;
}

int l4re_rm_detach_srv(l4_addr_t addr, unsigned long size, l4re_ds_t *ds, unsigned flags, l4_cap_idx_t) {
  l4_cap_idx_t got = L4_INVALID_CAP;
  long n = Region_map::get().detach(addr, size, flags & L4RE_RM_DETACH_OVERLAP, &got);
  if (ds) *ds = got;
  return n > 0 ? L4RE_RM_DETACHED_DS : -L4_ENOENT;
}

int l4re_rm_detach_ds(void *addr, l4re_ds_t *ds) {
  return l4re_rm_detach_srv(reinterpret_cast<l4_addr_t>(addr), 1, ds, 0, L4RE_THIS_TASK_CAP);
}

int l4re_rm_detach(void *addr) { return l4re_rm_detach_ds(addr, nullptr); }

long l4re_ds_size(l4re_ds_t ds) {
  Cap_entry e = Cap_table::get().lookup(ds);
  if (!e.obj) return -L4_ENOENT;
  if (e.obj->kind() == Kind::Dataspace) return long(static_cast<Ds_object *>(e.obj.get())->size());
  if (!e.obj->endpoint()) return -L4_EINVAL;
  return remote_size(ds);
}

int l4re_ds_phys(l4re_ds_t ds, l4_addr_t offset, l4_uint64_t *phys_addr, l4_size_t *phys_size) {
  Cap_entry e = Cap_table::get().lookup(ds);
  if (!e.obj || e.obj->kind() != Kind::Dataspace || !phys_addr) return -L4_EINVAL;
  auto *d = static_cast<Ds_object *>(e.obj.get());
  if (offset >= d->size()) return -L4_ERANGE;
  l4_uint64_t pa;
  if (!L4Re::Host::phys_mem_addr_of(d->fd()->get(), d->offset() + offset, &pa)) return -L4_EINVAL;
  if (phys_size) *phys_size = l4_size_t(d->size() - offset);
  *phys_addr = pa;
  return 0;
}

}  // extern "C"

// Creating, requesting and dropping the TA's shared buffer.
#include "zta_shared_mem.h"

#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/util/cap_alloc>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>

#include "qv_pf_log.h"
#include "qv_sem.h"
#include "zta_ctrl_ops.h"

#define ZTA_ERR(func, fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, __FILE__, __LINE__, func, "", ##__VA_ARGS__)

namespace ZtaMgmt {
namespace {

enum : unsigned long { kAttachOwn = 0x320, kAttachFound = 0x20 };

// Gives back what a failed alloc or request took, in reverse order.
struct Attach_guard {
  L4::Cap<L4Re::Dataspace> ds;
  l4_addr_t addr = 0;
  unsigned long unmap_flags;
  bool armed = true;
  ~Attach_guard() {
    if (!armed) return;
    if (addr) L4Re::Env::env()->rm()->detach(addr, 1, nullptr, L4Re::Env::env()->task());
    if (ds.is_valid()) L4Re::Util::cap_alloc.free(ds, unmap_flags);
  }
};

long attach(L4::Cap<L4Re::Dataspace> ds, unsigned long flags, l4_addr_t *addr, unsigned long *size) {
  long sz = ds->size();
  if (sz <= 0) return sz < 0 ? sz : -L4_EINVAL;
  *addr = 0;
  long r = L4Re::Env::env()->rm()->attach(addr, static_cast<unsigned long>(sz), flags, ds, 0, 12);
  if (r == 0) *size = static_cast<unsigned long>(sz);
  return r;
}

// Allocates a dataspace of size bytes (rounded up to whole pages) into g's
// cap and attaches it; *got gets the attached size.
int alloc_attached(uint32_t size, Attach_guard &g, unsigned long *got) {
  if (!g.ds.is_valid()) {
    ZTA_ERR("alloc", "Failed to allocate cap\n");
    return -L4_ENOMEM;
  }
  unsigned long rounded = (static_cast<unsigned long>(size) + 4095) & ~4095UL;
  long r = L4Re::Env::env()->mem_alloc()->alloc(rounded, g.ds, 0);
  if (r < 0) {
    ZTA_ERR("alloc", "Failed(%d) to allocate ds, size %u\n", static_cast<int>(r), size);
    return static_cast<int>(r);
  }
  r = attach(g.ds, kAttachOwn, &g.addr, got);
  if (r < 0) {
    ZTA_ERR("alloc", "Failed(%d) to attach ds\n", static_cast<int>(r));
    return static_cast<int>(r);
  }
  return 0;
}

}  // namespace

int Shared_mem::alloc(uint32_t size, Ref &ref, char const *name) {
  Attach_guard g{L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>(), 0, L4_FP_DELETE_OBJ};
  unsigned long got = 0;
  if (int e = alloc_attached(size, g, &got); e != 0) return e;
  // A private lock: no other task opens it by name, makes it first or
  // takes it; the TA lets in each caller it hands the buffer to.
  unsigned long sem = 0;
  int s = qv_cre_sem(&sem, 1, 1, "");
  if (s != 0) {
    ZTA_ERR("alloc", "Failed(%d) to create mutex, uuid=%s\n", s, name);
    return s;
  }
  g.armed = false;
  ref = Ref(new Shared_mem(g.ds, g.addr, got, sem, true));
  return 0;
}

int Shared_mem::alloc_private(uint32_t size, Ref &ref) {
  Attach_guard g{L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>(), 0, L4_FP_DELETE_OBJ};
  unsigned long got = 0;
  if (int e = alloc_attached(size, g, &got); e != 0) return e;
  g.armed = false;
  ref = Ref(new Shared_mem(g.ds, g.addr, got, 0, true));
  return 0;
}

int Shared_mem::request(L4::Cap<Zta_control> gate, Ref &ref, L4::Cap<Zta_control> client_gate,
                        l4_timeout_t timeout) {
  Attach_guard g{L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>(), 0, L4_FP_DELETE_OBJ};
  if (!g.ds.is_valid()) {
    ZTA_ERR("request", "Failed to allocate cap\n");
    return -L4_ENOMEM;
  }
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = ZTA_CTRL_OP_GET_SHM;
  l4_utcb_br_u(u)->bdr = 0;
  l4_utcb_br_u(u)->br[0] = g.ds.cap() | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_utcb_br_u(u)->br[1] = client_gate.is_valid() ? client_gate.cap() | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP : 0;
  l4_msgtag_t t = l4_ipc_call(gate.cap(), u, l4_msgtag(0, 1, 0, 0), timeout);
  long err = l4_error_u(t, u);
  unsigned long sem = l4_utcb_mr_u(u)->mr[0] & 0xFFFFFFFFUL;
  // A reply without the dataspace is refused rather than attached.
  if (err == 0 && l4_task_cap_valid(L4RE_THIS_TASK_CAP, g.ds.cap()).label() != 1) err = -L4_EINVAL;
  if (err != 0) {
    ZTA_ERR("request", "Failed(%d) to request ds\n", static_cast<int>(err));
    return static_cast<int>(err);
  }
  // A dataspace too small for the buffer's header cannot be one.
  long ds_size = g.ds->size();
  if (ds_size >= 0 && ds_size < long(ZTA_SHM_DATA_OFFSET)) {
    ZTA_ERR("request", "Failed(%d) to request ds\n", -L4_EINVAL);
    return -L4_EINVAL;
  }
  unsigned long got = 0;
  long r = attach(g.ds, kAttachFound, &g.addr, &got);
  if (r < 0) {
    ZTA_ERR("request", "Failed(%d) to attach ds\n", static_cast<int>(r));
    return static_cast<int>(r);
  }
  g.armed = false;
  ref = Ref(new Shared_mem(g.ds, g.addr, got, sem, false));
  return 0;
}

int Shared_mem::admit(long task) const {
  if (!owner_ || task <= 0) return -1;
  return qv_grant_sem(sem_id_, task);
}

Shared_mem::~Shared_mem() {
  if (owner_ && sem_id_ != 0) qv_del_sem(sem_id_);
  if (addr_) L4Re::Env::env()->rm()->detach(addr_, size_, nullptr, L4Re::Env::env()->task());
  // Only the TA's capability carries the delete right: its drop revokes the
  // buffer from every caller, a caller's drop only its own mapping.
  if (ds_.is_valid()) L4Re::Util::cap_alloc.free(ds_, L4_FP_DELETE_OBJ);
}

}  // namespace ZtaMgmt

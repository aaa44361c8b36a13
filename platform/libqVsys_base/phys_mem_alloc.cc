// Physically contiguous memory for driver TAs, over the run's simulated
// physical memory: a fresh secure range, its dataspace in a slot of its
// own, attached read-write.
#include <l4/host/phys_mem.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/err.h>

#include <map>
#include <mutex>

#include "qv_sys_base.h"

namespace {

struct Allocation {
  l4_cap_idx_t ds;
  l4_uint64_t pa;
};

// Guards the map, which is keyed by the attached address so that a free can find its dataspace
// slot from va alone.
std::mutex mu;
std::map<l4_addr_t, Allocation> &allocations() {
  static std::map<l4_addr_t, Allocation> m;
  return m;
}

}  // namespace

extern "C" int qv_sys_phy_mem_alloc(l4_uint32_t size, l4_cap_idx_t *ds_cap, void **va,
                                    l4_uint64_t *pa) {
  if (size == 0 || !ds_cap || !va || !pa) return -L4_EINVAL;
  // Widened to 64 bits before rounding, so a size of 0xFFFFFFFF becomes 0x100000000 instead of
  // wrapping to 0; a size of 1 becomes 0x1000.
  l4_uint64_t bytes = (l4_uint64_t(size) + 0xFFF) & ~l4_uint64_t(0xFFF);
  l4_uint64_t addr = 0;
  if (L4Re::Host::phys_mem_alloc(bytes, L4Re::Host::World::Secure, &addr) != 0) return -L4_ENOMEM;
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return -L4_ENOMEM;
  void *at = nullptr;
  if (L4Re::Host::phys_mem_dataspace(addr, bytes, slot) != 0 ||
      l4re_rm_attach(&at, bytes, L4RE_RM_SEARCH_ADDR, slot, 0, 12) != 0) {
    l4re_util_cap_free_um(slot);
    return -L4_ENOMEM;
  }
  {
    std::lock_guard<std::mutex> g(mu);
    allocations()[reinterpret_cast<l4_addr_t>(at)] = Allocation{slot, addr};
  }
  *ds_cap = slot;
  *va = at;
  *pa = addr;
  return 0;
}

extern "C" int qv_sys_phy_mem_free(l4_cap_idx_t ds_cap, void *va) {
  Allocation a;
  {
    std::lock_guard<std::mutex> g(mu);
    auto it = allocations().find(reinterpret_cast<l4_addr_t>(va));
    // An invalid ds_cap skips the comparison; a valid one that differs from the recorded slot
    // fails and leaves the allocation in place.
    if (it == allocations().end() || (l4_is_valid_cap(ds_cap) && ds_cap != it->second.ds))
      return -L4_ENOENT;
    a = it->second;
    // The record goes before the detach: a second free of va finds nothing, and an allocation that
    // reuses the address afterwards cannot have its new record erased here.
    allocations().erase(it);
  }
  l4re_rm_detach(va);
  l4re_util_cap_free_um(a.ds);
  return 0;
}

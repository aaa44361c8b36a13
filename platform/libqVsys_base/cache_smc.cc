// Cache maintenance and secure-monitor calls of driver TAs over the kernel.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/cache.h>
#include <l4/sys/vm.h>

#include <mutex>

#include "qv_sys_base.h"

namespace {

// Guards vm_cap. Holding it across both the check and the creation means threads racing on a first
// call share one VM object.
std::mutex vm_mu;
l4_cap_idx_t vm_cap = L4_INVALID_CAP;

// The task's VM object, made on the first monitor call.
l4_cap_idx_t vm() {
  std::lock_guard<std::mutex> g(vm_mu);
  if (l4_is_valid_cap(vm_cap)) return vm_cap;
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return L4_INVALID_CAP;
  // A failed creation gives the slot back and leaves vm_cap invalid, so the next call tries again.
  if (l4_error(l4_factory_create_vm(l4re_env()->factory, slot)) != 0) {
    l4re_util_cap_free(slot);
    return L4_INVALID_CAP;
  }
  vm_cap = slot;
  return vm_cap;
}

}  // namespace

extern "C" int qv_sys_cache_clean(l4_addr_t start, l4_addr_t end) {
  return int(l4_cache_clean_data(start, end));
}

extern "C" int qv_sys_cache_flush(l4_addr_t start, l4_addr_t end) {
  return int(l4_cache_flush_data(start, end));
}

extern "C" int qv_sys_smc_call(qv_sys_smc_regs *regs) {
  if (!regs) return -L4_EINVAL;
  l4_cap_idx_t v = vm();
  if (l4_is_invalid_cap(v)) return -L4_ENOMEM;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  int local = 0;
  mr[0] = KERNEL_VM_OP_SMC;
  // Keeps the page of a local on the caller's stack and replaces the low 12 bits: a local at
  // 0x7ffc1238 gives 0x7ffc1410.
  mr[1] = (reinterpret_cast<l4_umword_t>(&local) & ~0xFFFUL) | 0x410;
  for (unsigned i = 0; i < 8; ++i) mr[2 + i] = regs->r[i];
  // Ten words go out, the operation, the address word and r[0..7] from mr[2], but the results come
  // back from mr[0]. On an error regs stays unchanged.
  l4_msgtag_t tag = l4_ipc_call(v, u, l4_msgtag(L4_PROTO_TASK, 10, 0, 0), L4_IPC_NEVER);
  long err = l4_error(tag);
  if (err != 0) return int(err);
  for (unsigned i = 0; i < 8; ++i) regs->r[i] = l4_uint32_t(mr[i]);
  return 0;
}

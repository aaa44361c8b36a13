/*
 * Sends monitor calls as IPC to a kernel VM object made by the first caller. Arguments and results
 * share the calling thread's message registers, so results must be read on that thread before its
 * next IPC overwrites them.
 */
#include "smc_call.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/vm.h>

#include <mutex>

#include "gate_log.h"

namespace gate {
namespace {

std::once_flag vm_once;
l4_cap_idx_t vm_cap = L4_INVALID_CAP;
bool vm_ok = false;

void create_vm() {
  vm_cap = l4re_util_cap_alloc();
  long err = l4_is_valid_cap(vm_cap) ? l4_error(l4_factory_create_vm(L4RE_FACTORY_CAP, vm_cap)) : -L4_ENOMEM;
  if (err < 0) {
    GATE_ERR("failed to create virtual machine, err=%ld\n", err);
    return;
  }
  vm_ok = true;
}

}  // namespace

int smc_call(uint32_t fid, uint32_t a, uint32_t b) {
  bool first = false;
  // Concurrent first callers block until creation ends. If it fails, only the thread that ran it
  // returns -1; the others use an invalid capability and get -2.
  std::call_once(vm_once, [&first] {
    first = true;
    create_vm();
  });
  if (first && !vm_ok) return -1;
  // A VM that could not be made leaves its slot recorded: the call fails.
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  int stack_word = 0;
  mr[0] = KERNEL_VM_OP_SMC;
  // For a local at 0x7fff1234 this word is 0x7fff1410: its page address with 0x410 in the low
  // bits.
  mr[1] = (reinterpret_cast<l4_umword_t>(&stack_word) & ~0xFFFUL) | 0x410;
  mr[2] = fid;
  mr[3] = a;
  mr[4] = b;
  l4_msgtag_t t = l4_ipc_call(vm_ok ? vm_cap : L4_INVALID_CAP, u, l4_msgtag(L4_PROTO_TASK, 5, 0, 0), L4_IPC_NEVER);
  long err = t.has_error() ? l4_error(t) : long(t.label());
  if (err != 0) {
    GATE_ERR("failed to access virtual machine, err=%ld\n", err);
    return -2;
  }
  return 0;
}

uint32_t smc_word(unsigned i) { return i < L4_VM_SMC_RESULT_WORDS ? uint32_t(l4_utcb_mr()->mr[i]) : 0; }

// Words 0x1000 and 0x1 give 0x100001000.
uint64_t smc_u64(unsigned i) { return uint64_t(smc_word(i)) | uint64_t(smc_word(i + 1)) << 32; }

}  // namespace gate

/* The kernel's VM object, through which a task reaches the secure monitor.
 * The factory makes one for kind L4_PROTO_VM (-16); it speaks the task
 * protocol (-11) with one operation:
 *   KERNEL_VM_OP_SMC: word 0 = 0, word 1 = the caller's stack page with the
 *   low bits 0x410 (not used on the host), word 2 = the monitor's function
 *   identifier, words 3.. = its arguments (at most 7). Answer label 0 with
 *   the monitor's result words 0-8 (word 0 the status); a negative label
 *   when the monitor could not be reached. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KERNEL_VM_OP_SMC = 0,
  L4_VM_SMC_MAX_ARGS = 7,
  L4_VM_SMC_RESULT_WORDS = 9,
};

/* Creates a VM object in slot vm. */
l4_msgtag_t l4_factory_create_vm(l4_cap_idx_t factory, l4_cap_idx_t vm);

/* One monitor call with two arguments; the results are in the calling
 * thread's message words 0-8. */
l4_msgtag_t l4_vm_smc_call(l4_cap_idx_t vm, l4_uint32_t fid, l4_uint32_t arg1, l4_uint32_t arg2);

#ifdef __cplusplus
}
#endif

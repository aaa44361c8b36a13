/* The system base library of driver TAs: cache maintenance, secure-monitor
 * calls, physically contiguous memory and the ARM generic timer. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Cache maintenance over [start, end): 0, or the kernel call's result. */
int qv_sys_cache_clean(l4_addr_t start, l4_addr_t end);
int qv_sys_cache_flush(l4_addr_t start, l4_addr_t end);

/* One secure-monitor call: r[0] the function identifier, r[1..7] its
 * arguments; on return r[0..7] hold the monitor's result words (r[0] the
 * status). 0, or a negative result when the monitor could not be reached. */
typedef struct qv_sys_smc_regs {
  l4_uint32_t r[8];
} qv_sys_smc_regs;
int qv_sys_smc_call(qv_sys_smc_regs *regs);

/* Physically contiguous memory: size bytes (rounded up to pages) mapped
 * read-write at *va, its physical address in *pa; the dataspace capability
 * goes to *ds_cap. 0, -22 for size 0 or a null output, -12 when no memory
 * or slot is left. */
int qv_sys_phy_mem_alloc(l4_uint32_t size, l4_cap_idx_t *ds_cap, void **va, l4_uint64_t *pa);
/* Frees the allocation mapped at va (ds_cap, when valid, must be its
 * dataspace). 0, or -2 when nothing was allocated there. */
int qv_sys_phy_mem_free(l4_cap_idx_t ds_cap, void *va);

/* The ARM generic timer's virtual count (CNTVCT), 13 MHz. */
l4_uint64_t qv_sys_read_cntvct(void);

#ifdef __cplusplus
}
#endif

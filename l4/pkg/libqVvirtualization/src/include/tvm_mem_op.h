/* Data-cache maintenance, a millisecond delay and physically contiguous,
 * pinned memory for device buffers (libtaskvm). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Over [start, end); the kernel's result word (0 on success). */
int tvm_cache_clean_data(unsigned long start, unsigned long end);
int tvm_cache_flush_data(unsigned long start, unsigned long end);
int tvm_cache_inv_data(unsigned long start, unsigned long end);

int tvm_delay(unsigned long ms);

/* Allocates size bytes of contiguous pinned memory, attaches it (*addr is
 * the start hint and receives the address) and gives its physical address.
 * 0; -1 failure (nothing left behind). */
int tvm_create_cmem(unsigned long size, unsigned long *ds, unsigned long *addr, uint64_t *phys);
/* Detaches the region at addr and frees the dataspace and its slot. 0; -1. */
int tvm_distroy_mem_space(unsigned long *ds, unsigned long addr);

#ifdef __cplusplus
}
#endif

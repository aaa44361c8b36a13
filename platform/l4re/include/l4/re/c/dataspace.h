/* Dataspaces: memory objects a task can attach. A dataspace is either held
 * by the kernel layer of this task (allocated memory, physical ranges) or
 * served by another task through a gate that answers the dataspace
 * protocol: operation 0 maps one page (offset, hot spot, flags; flags bit 0
 * asks for a writable page), operation 2 answers the size and a 1. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef l4_cap_idx_t l4re_ds_t;
typedef unsigned long l4_size_t;

enum {
  L4RE_PROTO_DATASPACE = 0x4000,
  L4RE_DS_OP_MAP = 0,
  L4RE_DS_OP_CLEAR = 1,
  L4RE_DS_OP_STATS = 2,
  L4RE_DS_MAP_WRITABLE = 1,
};

/* Size in bytes: the exact count the dataspace was made for (an allocation
 * of N bytes reports N, a file N bytes long reports N), not rounded to
 * pages; or a negative error. */
long l4re_ds_size(l4re_ds_t ds);
/* Physical address of the byte at offset and the contiguous size from it;
 * -L4_EINVAL for memory that is not physical (not from the registry). */
int l4re_ds_phys(l4re_ds_t ds, l4_addr_t offset, l4_uint64_t *phys_addr, l4_size_t *phys_size);

#ifdef __cplusplus
}
#endif

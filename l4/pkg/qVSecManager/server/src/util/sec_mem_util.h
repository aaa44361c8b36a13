// Dataspace memory of the security manager: whole files are handed to
// callers as dataspaces, which belong to the caller until free_memory.
#ifndef QV_SEC_MEM_UTIL_H
#define QV_SEC_MEM_UTIL_H

#include <l4/re/c/dataspace.h>

// Where a dataspace is attached, so attach_dataspace can replace it.
struct Sec_ds_region {
  void *addr;
  l4_cap_idx_t rm;
};

// A new dataspace of size bytes; the invalid capability on failure.
l4re_ds_t allocate_memory(long size);
// The address where the whole dataspace was attached; nullptr on failure.
void *attach_memory(l4re_ds_t ds);
void detach_memory(void *addr);
// 0 once the dataspace and its slot are freed; the allocator's code
// otherwise.
int free_memory(l4re_ds_t ds);
// Attaches the whole dataspace and drops the attachment the region held
// before; 0 with its address and size, -1 for an invalid capability, the
// attach code otherwise.
int attach_dataspace(l4re_ds_t ds, void **addr, unsigned long *size, Sec_ds_region *region);

#endif

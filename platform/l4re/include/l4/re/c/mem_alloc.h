/* The memory allocator (the environment's mem_alloc capability): fresh
 * zero-filled dataspaces. */
#pragma once

#include <l4/re/c/dataspace.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4RE_MA_CONTINUOUS = 0x01, /* physically contiguous: taken from the physical registry */
  L4RE_MA_PINNED = 0x02,
};

/* Puts a new dataspace of size bytes into the slot mem. 0 or a negative error. */
long l4re_ma_alloc(unsigned long size, l4re_ds_t mem, unsigned long flags);
/* Releases the dataspace in mem; memory still attached stays until detached. */
long l4re_ma_free(l4re_ds_t mem);

#ifdef __cplusplus
}
#endif

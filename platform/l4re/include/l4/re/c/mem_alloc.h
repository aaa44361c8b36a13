/* The memory allocator (the environment's mem_alloc capability): fresh
 * zero-filled dataspaces. */
#pragma once

#include <l4/re/c/dataspace.h>
#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4RE_MA_CONTINUOUS = 0x01, /* physically contiguous: taken from the physical registry */
  L4RE_MA_PINNED = 0x02,
};

/* Puts a new dataspace of size bytes into the slot mem, from the allocator
 * srv: the task's own (carried out here) or one served by another task
 * (the memory-allocator protocol 0x4004, whose answer counts against that
 * allocator's quota). 0 or a negative error, the serving allocator's own. */
long l4re_ma_alloc_srv(l4_cap_idx_t srv, unsigned long size, l4re_ds_t mem, unsigned long flags);
/* The same from the environment's allocator. */
long l4re_ma_alloc(unsigned long size, l4re_ds_t mem, unsigned long flags);
/* Releases the dataspace in mem, to the allocator that handed it out (srv,
 * when valid, must be that one); memory still attached stays until
 * detached. */
long l4re_ma_free_srv(l4_cap_idx_t srv, l4re_ds_t mem);
long l4re_ma_free(l4re_ds_t mem);

/* The allocator seen as a factory (protocol -15; a meta-protocol query,
 * operation 2, confirms it): objects for a task that is being built, each
 * into the capability slot slot. They reach the task when its starter maps
 * them into its slots 5, 9 and 12 (L4Re::Host::Task_process).
 * - a region map (protocol 0x4005) that records attaches and areas and
 *   refuses overlaps;
 * - a log (protocol -13) with a tag of at most 16 characters that starts
 *   each of its lines, and a colour (not shown here);
 * - a scheduler (protocol -14) with a priority limit (at most 255) and a
 *   base (at most the limit), both kept.
 * Bad arguments answer -L4_EINVAL, other protocols -L4_ENOSYS. The empty
 * request with label 0x4006 that follows releasing a task is answered 0. */
l4_msgtag_t l4re_ma_create_rm(l4_cap_idx_t factory, l4_cap_idx_t slot);
l4_msgtag_t l4re_ma_create_log(l4_cap_idx_t factory, l4_cap_idx_t slot, char const *tag, char const *colour);
l4_msgtag_t l4re_ma_create_scheduler(l4_cap_idx_t factory, l4_cap_idx_t slot, l4_umword_t limit,
                                     l4_umword_t base);

#ifdef __cplusplus
}
#endif

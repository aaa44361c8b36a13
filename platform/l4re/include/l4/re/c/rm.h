/* The task's region manager: areas reserved in the address space and the
 * dataspaces attached in it. */
#pragma once

#include <l4/re/c/dataspace.h>

#ifdef __cplusplus
extern "C" {
#endif

enum l4re_rm_flags_t {
  L4RE_RM_READ_ONLY = 0x01,
  L4RE_RM_RESERVED = 0x08, /* a region without a dataspace */
  L4RE_RM_SEARCH_ADDR = 0x20,
  L4RE_RM_IN_AREA = 0x40,
  L4RE_RM_EAGER_MAP = 0x80, /* every attach is eager here */
};

enum l4re_rm_detach_flags_t {
  L4RE_RM_DETACH_EXACT = 0x01,
  L4RE_RM_DETACH_OVERLAP = 0x02,
};

/* The region-map protocol, spoken to a region map that is not this task's
 * own (one a memory allocator made for a task being built). */
enum {
  L4RE_PROTO_RM = 0x4005,
  L4RE_RM_OP_ATTACH = 0,
  L4RE_RM_OP_DETACH = 1,
  L4RE_RM_OP_RESERVE_AREA = 3,
  L4RE_RM_OP_FREE_AREA = 4,
};

/* Detach results. */
enum { L4RE_RM_DETACHED_DS = 0, L4RE_RM_KEPT_DS = 1 };

/* Attaches size bytes of mem from offs (size 0: the rest of the dataspace)
 * at *start or, with L4RE_RM_SEARCH_ADDR, at a free address aligned to
 * 2^align. A dataspace served by another task is populated through its map
 * operation, page by page. 0 or a negative error. */
int l4re_rm_attach(void **start, unsigned long size, unsigned long flags, l4re_ds_t mem,
                   l4_addr_t offs, unsigned char align);
/* Detaches the region at addr; its dataspace goes to *ds when ds is not null. */
int l4re_rm_detach_ds(void *addr, l4re_ds_t *ds);
int l4re_rm_detach(void *addr);
/* Detaches (with L4RE_RM_DETACH_OVERLAP every region overlapping
 * [addr, addr + size)) in this task; -L4_ENOENT when none. */
int l4re_rm_detach_srv(l4_addr_t addr, unsigned long size, l4re_ds_t *ds, unsigned flags,
                       l4_cap_idx_t task);
int l4re_rm_reserve_area(l4_addr_t *start, unsigned long size, unsigned flags, unsigned char align);
int l4re_rm_free_area(l4_addr_t addr);

/* The same calls on the region map rm: this task's own (L4RE_RM_CAP) is
 * served here as above, another one through the region-map protocol. A
 * region map that only records (a task not started yet) refuses an attach
 * or an area that overlaps what it holds with -L4_EEXIST; an invalid mem
 * reserves the range (L4RE_RM_RESERVED). */
int l4re_rm_attach_in(l4_cap_idx_t rm, void **start, unsigned long size, unsigned long flags,
                      l4re_ds_t mem, l4_addr_t offs, unsigned char align);
int l4re_rm_detach_in(l4_cap_idx_t rm, l4_addr_t addr, unsigned long size, unsigned flags,
                      l4re_ds_t *ds);
int l4re_rm_reserve_area_in(l4_cap_idx_t rm, l4_addr_t *start, unsigned long size, unsigned flags,
                            unsigned char align);
int l4re_rm_free_area_in(l4_cap_idx_t rm, l4_addr_t addr);

#ifdef __cplusplus
}
#endif

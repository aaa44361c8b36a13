/* The task's region manager: areas reserved in the address space and the
 * dataspaces attached in it. */
#pragma once

#include <l4/re/c/dataspace.h>

#ifdef __cplusplus
extern "C" {
#endif

enum l4re_rm_flags_t {
  L4RE_RM_READ_ONLY = 0x01,
  L4RE_RM_SEARCH_ADDR = 0x20,
  L4RE_RM_IN_AREA = 0x40,
  L4RE_RM_EAGER_MAP = 0x80, /* every attach is eager here */
};

enum l4re_rm_detach_flags_t {
  L4RE_RM_DETACH_EXACT = 0x01,
  L4RE_RM_DETACH_OVERLAP = 0x02,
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

#ifdef __cplusplus
}
#endif

/* The kernel-object protocol (-10) every capability answers in the kernel:
 * operation 0 lowers the object's reference count. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { L4_KOBJECT_DEC_REFCNT_OP = 0 };

/* Lowers the reference count of the object obj names by diff (1 drops the
 * creator's own reference, so the object ends with its last capability).
 * Reply label 0, or a negative code. */
l4_msgtag_t l4_kobject_dec_refcnt(l4_cap_idx_t obj, l4_mword_t diff);

#ifdef __cplusplus
}
#endif

/* The task's capability-slot allocator. Allocation hands out a free slot's
 * selector, or 0xFFFFF800 when none is left; freeing marks the slot free and
 * unmaps nothing. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

l4_cap_idx_t l4re_util_cap_alloc(void);
void l4re_util_cap_free(l4_cap_idx_t cap);
/* Frees the slot after unmapping the capability from this task. */
void l4re_util_cap_free_um(l4_cap_idx_t cap);
/* The allocator's slot range [first, first + count). */
unsigned long l4re_util_cap_first_slot(void);
unsigned long l4re_util_cap_slot_count(void);

#ifdef __cplusplus
}
#endif

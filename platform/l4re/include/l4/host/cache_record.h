/* Inspection of the recorded cache operations of this task. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operations of that kind so far, and the range of the last one. */
unsigned long l4host_cache_op_count(unsigned op, l4_addr_t *last_start, l4_addr_t *last_end);

#ifdef __cplusplus
}
#endif

/* Data-cache maintenance over [start, end): the kernel's memory-operation
 * call with operation 0 clean, 1 clean and invalidate, 2 invalidate. The
 * host's caches are coherent: the calls are recorded and return 0. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum L4_mem_op {
  L4_MEM_OP_CACHE_CLEAN_DATA = 0,
  L4_MEM_OP_CACHE_FLUSH_DATA = 1,
  L4_MEM_OP_CACHE_INV_DATA = 2,
};

/* The kernel entry: the result word (0, or -L4_EINVAL for an unknown
 * operation or an empty range). */
long l4_mem_op(unsigned op, l4_addr_t start, l4_addr_t end);
static inline long l4_cache_clean_data(l4_addr_t start, l4_addr_t end) {
  return l4_mem_op(L4_MEM_OP_CACHE_CLEAN_DATA, start, end);
}
static inline long l4_cache_flush_data(l4_addr_t start, l4_addr_t end) {
  return l4_mem_op(L4_MEM_OP_CACHE_FLUSH_DATA, start, end);
}
static inline long l4_cache_inv_data(l4_addr_t start, l4_addr_t end) {
  return l4_mem_op(L4_MEM_OP_CACHE_INV_DATA, start, end);
}

#ifdef __cplusplus
}
#endif

/* Atomic word operations. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when *dest held cmp_val and now holds new_val. */
static inline int l4_atomic_cmpxchg(volatile long *dest, long cmp_val, long new_val) {
  return __atomic_compare_exchange_n(dest, &cmp_val, new_val, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
/* Stores val and returns the previous value. */
static inline long l4_atomic_xchg(volatile long *dest, long val) {
  return __atomic_exchange_n(dest, val, __ATOMIC_ACQ_REL);
}

#ifdef __cplusplus
}
#endif

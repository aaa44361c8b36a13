// The spin semaphore and the two atomic word operations.
#include <l4/util/atomic.h>
#include <l4/util/util.h>
#include <tvm_mutex.h>

#include <cstdio>

#include "tvm_log.h"

extern "C" {

// A null sm is skipped and also returns 0; the second argument is ignored.
int create_sm(_mutex_t *sm, unsigned long) {
  if (!sm) return 0;
  sm->lock = 0;
  sm->owner = 0;
  std::printf("sm->lock = %lx\n", static_cast<unsigned long>(sm->lock));
  return 0;
}

// The owner is a value chosen by the caller, and unlocking must pass the one given when locking. A
// null sm or an unknown op returns -3.
int sm_ctrl(_mutex_t *sm, unsigned char op, unsigned long owner) {
  if (!sm) return -3;
  if (op == SM_LOCK) {
    while (!l4_atomic_cmpxchg(&sm->lock, 0, 1)) l4_usleep(1);
    sm->owner = owner;
    return 0;
  }
  if (op != SM_UNLOCK) return -3;
  if (owner != sm->owner) {
    TVM_LOG(2, "thread cap is error\n");
    return -3;
  }
  long was = l4_atomic_xchg(&sm->lock, 0);
  TVM_LOG(2, "[%s][%d]status = %d\n", __func__, __LINE__, int(was));
  return 0;
}

// Returns -1 when the word was swapped and 0 when it did not hold expected.
int tvm_atomic_cmpxchg(long *word, long expected, long desired) {
  return l4_atomic_cmpxchg(word, expected, desired) ? -1 : 0;
}

// Reports the old value as a flag: -1 if it was non-zero, 0 if it was zero.
int tvm_atomic_xchg(long *word, long value) { return l4_atomic_xchg(word, value) ? -1 : 0; }

}  // extern "C"

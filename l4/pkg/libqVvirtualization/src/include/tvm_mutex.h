/* Owner-checked mutexes that poll instead of blocking in the kernel, a spin
 * semaphore and two atomic word operations (libtaskvm). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define TVM_MUTEX_EBUSY (-1001)     /* held by another thread, or not held by the caller */
#define TVM_MUTEX_EDEADLK (-1002)   /* the caller already holds it */

/* Owned by the caller; the library never allocates or frees one. */
typedef struct tvm_mutex {
  unsigned long owner; /* pthread_self() of the holder, 0 when free */
  long lock;           /* 0 free, 1 held */
  unsigned long initialised;
} tvm_mutex;

typedef struct _mutex_t {
  long lock;           /* 0 free, 1 held */
  unsigned long owner; /* chosen by the caller */
} _mutex_t;

enum { SM_UNLOCK = 0, SM_LOCK = 1 };

int tvm_mutex_init(tvm_mutex *m);
/* Waits until the mutex is free, then marks it uninitialised. 0; -4;
 * -1002 when the caller holds it. */
int tvm_mutex_destroy(tvm_mutex *m);
/* Polls every 100 ms while another thread holds it. 0; -4; -1002. */
int tvm_mutex_lock(tvm_mutex *m);
/* 0; -4; -1001 held by another thread; -1002 held by the caller. */
int tvm_mutex_trylock(tvm_mutex *m);
/* 0; -4; -1001 not held, or held by another thread. */
int tvm_mutex_unlock(tvm_mutex *m);

int create_sm(_mutex_t *sm, unsigned long unused);
/* SM_LOCK spins (1 us sleeps) and stores owner; SM_UNLOCK frees it when
 * owner matches the stored one. 0; -3 owner mismatch or unknown op. */
int sm_ctrl(_mutex_t *sm, unsigned char op, unsigned long owner);

/* -1 when *word held expected and now holds desired, 0 otherwise. */
int tvm_atomic_cmpxchg(long *word, long expected, long desired);
/* Stores value: -1 when *word held a non-zero value before, 0 when 0. */
int tvm_atomic_xchg(long *word, long value);

#ifdef __cplusplus
}
#endif

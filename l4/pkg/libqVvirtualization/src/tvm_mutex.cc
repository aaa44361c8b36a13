// The owner-checked mutex: a lock word taken by compare-and-exchange,
// polled every 100 ms, and the holder's thread handle.
#include <l4/util/atomic.h>
#include <l4/util/util.h>
#include <pthread.h>
#include <tvm_mutex.h>

#include "tvm_log.h"

namespace {

// Waiters are not woken by an unlock, so one may sleep up to about 100 ms after the mutex becomes
// free.
constexpr int kPollUs = 100000;

unsigned long self() { return static_cast<unsigned long>(pthread_self()); }

unsigned long owner_of(tvm_mutex const *m) { return __atomic_load_n(&m->owner, __ATOMIC_ACQUIRE); }

// True when the word went from 0 to 1, which one caller at a time can achieve.
bool take(tvm_mutex *m) { return l4_atomic_cmpxchg(&m->lock, 0, 1) != 0; }

void put_back(tvm_mutex *m) { l4_atomic_xchg(&m->lock, 0); }

// With the lock word taken: an initialised mutex becomes the caller's.
int own(tvm_mutex *m, char const *fn) {
  // Checked while holding the lock word, because tvm_mutex_destroy clears the flag under the same
  // word. A waiter that gets in after a destroy therefore fails here with -4.
  if (m->initialised != 1) {
    TVM_ERR_IN(fn, "The mutex should be initialized.\n");
    put_back(m);
    return -4;
  }
  // Between taking the word and this store the owner reads 0, so another thread just sees a holder
  // that is not itself.
  l4_atomic_xchg(reinterpret_cast<volatile long *>(&m->owner), long(self()));
  return 0;
}

int null_mutex(char const *fn) {
  TVM_ERR_IN(fn, "The parameter 'mutex' is NULL.\n");
  return -4;
}

int self_deadlock(char const *fn) {
  TVM_ERR_IN(fn, "Cannot lock the mutex which was locked by this thread. thread_id=%p\n",
          reinterpret_cast<void *>(self()));
  return TVM_MUTEX_EDEADLK;
}

// Takes the lock word, polling while another thread holds it; the holder
// itself would wait for ever and gets -1002.
int take_polling(tvm_mutex *m, char const *fn) {
  while (!take(m)) {
    // Asked only after a failed attempt. The answer is stable, because a thread's own handle is
    // stored and cleared by that thread.
    if (owner_of(m) == self()) return self_deadlock(fn);
    l4_usleep(kPollUs);
  }
  return 0;
}

}  // namespace

extern "C" {

// Resets all three fields with plain stores, so it must finish before other threads use the mutex
// and must not run on one that is held.
int tvm_mutex_init(tvm_mutex *m) {
  if (!m) return null_mutex(__func__);
  m->owner = 0;
  m->lock = 0;
  m->initialised = 1;
  TVM_LOG(2, "Initialize one mutex.\n");
  return 0;
}

int tvm_mutex_lock(tvm_mutex *m) {
  if (!m) return null_mutex(__func__);
  int r = take_polling(m, __func__);
  return r != 0 ? r : own(m, __func__);
}

// Makes a single attempt without sleeping: 0 when taken, EDEADLK when the caller already holds it,
// EBUSY when another thread does.
int tvm_mutex_trylock(tvm_mutex *m) {
  if (!m) return null_mutex(__func__);
  if (take(m)) return own(m, __func__);
  if (owner_of(m) == self()) return self_deadlock(__func__);
  return TVM_MUTEX_EBUSY;
}

int tvm_mutex_unlock(tvm_mutex *m) {
  if (!m) return null_mutex(__func__);
  if (m->initialised != 1) {
    TVM_ERR("The mutex is NOT be initialized.\n");
    return -4;
  }
  // A free mutex and one held by another thread both give EBUSY; the log line tells them apart.
  if (__atomic_load_n(&m->lock, __ATOMIC_ACQUIRE) == 0) {
    TVM_ERR("The mutex is NOT be locked.\n");
    return TVM_MUTEX_EBUSY;
  }
  unsigned long owner = owner_of(m);
  if (owner != self()) {
    TVM_ERR("The mutex is locked by other thread(%p), not me(%p).\n", reinterpret_cast<void *>(owner),
            reinterpret_cast<void *>(self()));
    return TVM_MUTEX_EBUSY;
  }
  // The owner is cleared before the lock word. In the other order a new holder could store its
  // handle first and have it wiped by this line.
  l4_atomic_xchg(reinterpret_cast<volatile long *>(&m->owner), 0);
  put_back(m);
  return 0;
}

// Waits for the current holder to unlock; the holder itself gets EDEADLK. A second destroy finds
// the flag cleared and returns -4.
int tvm_mutex_destroy(tvm_mutex *m) {
  if (!m) return null_mutex(__func__);
  int r = take_polling(m, __func__);
  if (r != 0) return r;
  if (m->initialised != 1) {
    TVM_ERR("The mutex should be initialized.\n");
    r = -4;
  } else {
    m->initialised = 0;
  }
  // The word is released even after a destroy, so that threads still polling can get in, see the
  // cleared flag and return.
  put_back(m);
  return r;
}

}  // extern "C"

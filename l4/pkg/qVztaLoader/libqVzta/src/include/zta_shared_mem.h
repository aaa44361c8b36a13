// One attachment of a TA's shared buffer in one task, counted and freed with
// its last reference. The TA side owns the semaphore and lets in each
// caller it hands the buffer to; callers only use it. A buffer of one
// caller's own (semaphore identifier 0) has no semaphore: that caller's
// threads take turns on the record's own lock.
#pragma once

#include <l4/cxx/ref_ptr>
#include <l4/re/dataspace>
#include <l4/re/rm>
#include <l4/sys/capability>
#include <stdint.h>

#include "tee_ta_api.h"
#include "zta_shm_layout.h"
#include "zta_timed_lock.h"

namespace ZtaMgmt {

// The interface of a TA's control gate ("tee_server").
class Zta_control : public L4::Kobject {};

class Shared_mem : public cxx::Ref_obj {
 public:
  using Ref = cxx::Ref_ptr<Shared_mem>;

  // TA side: a buffer of size bytes (rounded up to pages) and its lock, a
  // private semaphore (name is for the log only). 0 or a negative code (the
  // semaphore service's own on its failure).
  static int alloc(uint32_t size, Ref &ref, char const *name);
  // TA side: lets the task (as the platform names a gate's callers) use the
  // buffer's lock; 0 or the semaphore service's refusal.
  int admit(long task) const;
  // TA side: a buffer for one caller alone, without a semaphore (its
  // identifier is 0). 0 or a negative code.
  static int alloc_private(uint32_t size, Ref &ref);
  // Caller side: the TA's buffer through the gate's operation 1. On failure
  // ref is unchanged. The loader, which asks on "tee_server", also offers a
  // slot for the TA's client gate.
  // The wait for the answer is bounded by timeout.
  static int request(L4::Cap<Zta_control> gate, Ref &ref,
                     L4::Cap<Zta_control> client_gate = L4::Cap<Zta_control>(),
                     l4_timeout_t timeout = L4_IPC_NEVER);

  ~Shared_mem();
  Shared_mem(Shared_mem const &) = delete;
  Shared_mem &operator=(Shared_mem const &) = delete;

  L4::Cap<L4Re::Dataspace> ds() const { return ds_; }
  zta_shm_layout *layout() const { return reinterpret_cast<zta_shm_layout *>(addr_); }
  l4_addr_t addr() const { return addr_; }
  unsigned long size() const { return size_; }
  unsigned long sem_id() const { return sem_id_; }
  // The lock of a buffer without a semaphore (sem_id() 0).
  Timed_lock &own_lock() const { return own_lock_; }

 private:
  Shared_mem(L4::Cap<L4Re::Dataspace> ds, l4_addr_t addr, unsigned long size, unsigned long sem,
             bool owner)
      : ds_(ds), addr_(addr), size_(size), sem_id_(sem), owner_(owner) {}

  L4::Cap<L4Re::Dataspace> ds_;
  l4_addr_t addr_;
  unsigned long size_;
  unsigned long sem_id_;
  bool owner_;
  mutable Timed_lock own_lock_;
};

// Why a call failed before the TA's result: its IPC failed (a
// communication error, which a caller that knows the TA's task may find to
// be its death), or the caller's bound ran out (the TA is still running and
// the caller ends it; with a watch, the watch has ended it).
// Busy: the TA's lock stayed with another party past the bound, so nothing
// was sent; the TA is not at fault.
enum class Call_fault { None, Transport, Timeout, Busy };

// The loader's watch over one request of its own: the request carries the
// watch's ticket, by which the TA tells whether it took it, and the TA is
// judged on the time it spends itself (the loader's own_time.h). A TA
// found stuck is ended by the watch, which ends the call.
class Call_watch {
 public:
  // Just before the request is sent: its ticket (non-zero).
  virtual uint32_t begin() = 0;
  // Once the call has returned: true when the watch ended the TA.
  virtual bool end() = 0;

 protected:
  ~Call_watch() = default;
};

// Caller side of operations 3 (open session) and 4 (invoke): places the
// parameters in the buffer under the TA's semaphore, calls the gate with the
// request words and reads the results back. Returns the TEE result and its
// origin; *reply_word gets word 0 of the answer (the session context of 3).
// With timeout_ms (0: none), waiting for the semaphore takes at most that
// long; when it runs out on the semaphore, held by another party, the
// result is 0xFFFF000D (busy), origin 3, *fault Busy: nothing was sent.
// Without a watch the semaphore and the answer together take at most
// timeout_ms: then the result is 0xFFFF3024, origin 3, *fault Timeout.
// With a watch (the loader's), the request ends with an empty chain and
// the watch's ticket, and the answer is waited for until the watch ends a
// TA it finds stuck: 0xFFFF3024, origin 3, *fault Timeout.
TEE_Result call_with_params(L4::Cap<Zta_control> gate, Shared_mem const &shm,
                            uint32_t const *words, unsigned nwords, uint32_t paramTypes,
                            TEE_Param params[4], uint32_t *origin, uint32_t *reply_word,
                            Call_fault *fault = nullptr, uint32_t timeout_ms = 0,
                            Call_watch *watch = nullptr);

// Caller side of operation 5 (close session). Waits for the TA's semaphore
// as a call does (up to call_ms, 0: for ever), so a close never cuts short
// another caller's command, then for the close's answer: up to close_ms,
// or with a watch (the loader's, whose ticket the request carries) until
// the watch ends a TA it finds stuck. Timeout when the answer ran out or
// the watch ended the TA, Busy when the semaphore stayed with another
// party; Transport when the TA's gate or semaphore is gone.
Call_fault close_session_call(L4::Cap<Zta_control> gate, Shared_mem const &shm, uint32_t ta_session,
                              uint32_t call_ms, uint32_t close_ms, Call_watch *watch = nullptr);

}  // namespace ZtaMgmt

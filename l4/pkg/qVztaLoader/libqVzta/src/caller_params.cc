// Caller side of the session operations: parameters in the TA's buffer,
// held under the TA's semaphore from filling to reading back.
#include <l4/sys/ipc.h>
#include <l4/util/util.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <mutex>

#include "qv_pf_log.h"
#include "qv_sem.h"
#include "zta_ctrl_ops.h"
#include "zta_shared_mem.h"

namespace ZtaMgmt {
namespace {

// Milliseconds since an arbitrary start.
uint64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// The TA's semaphore from filling the buffer to reading it back, waited
// for up to timeout_ms (0: for ever). A wait that failed holds nothing:
// the buffer is not ours to fill, and a signal would hand another caller a
// unit nobody gave back. A buffer of this caller's own has no semaphore:
// its record's lock keeps this caller's threads apart.
class Sem_hold {
 public:
  Sem_hold(Shared_mem const &shm, uint32_t timeout_ms) : id_(shm.sem_id()) {
    if (id_ == 0) {
      own_ = &shm.own_lock();
      held_ = timeout_ms ? own_->try_lock_for(std::chrono::milliseconds(timeout_ms)) : (own_->lock(), true);
      timed_out_ = !held_;
      return;
    }
    int r = qv_wai_sem(id_, 1, timeout_ms ? timeout_ms : QV_SEM_WAIT_FOREVER);
    held_ = r == 0;
    // Neither taken nor refused: the time ran out while another held it.
    timed_out_ = timeout_ms && r > 0 && r != 3;
  }
  ~Sem_hold() {
    if (!held_) return;
    if (own_)
      own_->unlock();
    else
      qv_sig_sem(id_, 1);
  }
  Sem_hold(Sem_hold const &) = delete;
  Sem_hold &operator=(Sem_hold const &) = delete;
  bool held() const { return held_; }
  bool timed_out() const { return timed_out_; }

 private:
  unsigned long id_;
  Timed_lock *own_ = nullptr;
  bool held_;
  bool timed_out_;
};

uint32_t round4(uint32_t v) { return (v + 3) & ~3u; }

// Wipes what this caller put in the buffer (parameter bytes and value
// words) before the semaphore goes to the next caller, who could read them.
// Memory-reference slots keep their offset and size: they carry no data.
class Wipe {
 public:
  explicit Wipe(zta_shm_layout *l) : l_(l) {}
  ~Wipe() {
    if (!armed_) return;
    memset(l_->data, 0, used_);
    for (unsigned i = 0; i < 4; ++i) {
      if (zta_is_memref(zta_param_type(types_, i))) continue;
      l_->slot[i].a = 0;
      l_->slot[i].b = 0;
    }
  }
  Wipe(Wipe const &) = delete;
  Wipe &operator=(Wipe const &) = delete;
  void arm(uint32_t types) {
    types_ = types;
    armed_ = true;
  }
  void used(uint32_t bytes) { used_ = bytes; }

 private:
  zta_shm_layout *l_;
  uint32_t types_ = 0;
  uint32_t used_ = 0;
  bool armed_ = false;
};

// A receive bound of ms milliseconds (0: none).
l4_timeout_t answer_within(uint32_t ms) {
  if (!ms) return L4_IPC_NEVER;
  return l4_timeout(L4_IPC_TIMEOUT_NEVER, l4util_micros2l4to(ms * 1000u));
}

}  // namespace

TEE_Result call_with_params(L4::Cap<Zta_control> gate, Shared_mem const &shm,
                            uint32_t const *words, unsigned nwords, uint32_t paramTypes,
                            TEE_Param params[4], uint32_t *origin, uint32_t *reply_word,
                            Call_fault *fault, uint32_t timeout_ms, Call_watch *watch) {
  Call_fault ignored;
  if (!fault) fault = &ignored;
  *fault = Call_fault::None;
  uint64_t start = now_ms();
  // A buffer without room for its own header is not one: its space would
  // wrap round.
  if (shm.size() < ZTA_SHM_DATA_OFFSET) {
    *origin = TEE_ORIGIN_TEE;
    return TEE_ERROR_COMMUNICATION;
  }
  Sem_hold hold(shm, timeout_ms);
  if (!hold.held()) {
    *origin = TEE_ORIGIN_TEE;
    // The lock is gone with the TA that made it (or the service is): a
    // caller that knows the TA's task finds out which.
    if (!hold.timed_out()) {
      *fault = Call_fault::Transport;
      return TEE_ERROR_COMMUNICATION;
    }
    // Another party kept the lock: not the TA's doing.
    *fault = Call_fault::Busy;
    return TEE_ERROR_BUSY;
  }
  zta_shm_layout *l = shm.layout();
  uint64_t space = shm.size() - ZTA_SHM_DATA_OFFSET;
  uint32_t off = ZTA_SHM_DATA_OFFSET;
  Wipe wipe(l);  // runs before hold gives the semaphore back
  wipe.arm(paramTypes);
  l->paramTypes = paramTypes;
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t t = zta_param_type(paramTypes, i);
    if (!zta_is_memref(t)) {
      static_assert(sizeof(l->slot[i]) == 8, "slot");
      l->slot[i].a = params[i].value.a;
      l->slot[i].b = params[i].value.b;
      continue;
    }
    uint32_t size = params[i].memref.size;
    if (size > space) {
      qv_pf_log_msg(5, "[%s:%d/%s]<err>%sOut of shared memory, available(%d), input size(%d)\n",
                    __FILE__, __LINE__, "is_space_enough", "", static_cast<int>(space),
                    static_cast<int>(size));
      *origin = TEE_ORIGIN_TEE;
      return TEE_ERROR_SHORT_BUFFER;
    }
    if (t == 6 || !params[i].memref.buffer)
      memset(l->data + (off - ZTA_SHM_DATA_OFFSET), 0, size);
    else
      memcpy(l->data + (off - ZTA_SHM_DATA_OFFSET), params[i].memref.buffer, size);
    l->slot[i].a = off;
    l->slot[i].b = size;
    uint32_t used = round4(size);
    space = used > space ? 0 : space - used;
    off += used;
    wipe.used(uint32_t(off > shm.size() ? shm.size() : off) - ZTA_SHM_DATA_OFFSET);
  }

  l4_utcb_t *u = l4_utcb();
  for (unsigned i = 0; i < nwords; ++i) l4_utcb_mr_u(u)->mr[i] = words[i];
  uint32_t left = 0;
  if (timeout_ms && !watch) {
    uint64_t spent = now_ms() - start;
    left = spent >= timeout_ms ? 1 : uint32_t(timeout_ms - spent);
  }
  if (watch) {
    // No chain from the loader, then its ticket.
    l4_utcb_mr_u(u)->mr[nwords++] = 0;
    l4_utcb_mr_u(u)->mr[nwords++] = watch->begin();
  }
  l4_msgtag_t t = l4_ipc_call(gate.cap(), u, l4_msgtag(0, nwords, 0, 0), answer_within(left));
  bool stuck = watch && watch->end();
  *origin = TEE_ORIGIN_TEE;
  if (t.has_error()) {
    if (stuck || (timeout_ms && l4_ipc_error(t, u) == L4_IPC_RETIMEOUT)) {
      *fault = Call_fault::Timeout;
      return TEE_ERROR_TARGET_DEAD;
    }
    *fault = Call_fault::Transport;
    return TEE_ERROR_COMMUNICATION;
  }
  if (t.label() == -L4_ENOENT) return TEE_ERROR_TARGET_DEAD;
  if (t.label() != 0) return TEE_ERROR_COMMUNICATION;
  if (reply_word) *reply_word = static_cast<uint32_t>(l4_utcb_mr_u(u)->mr[0]);

  // Copy-back follows the types this caller sent: the word in the buffer
  // is the target's to rewrite, and a retyped parameter must not turn a
  // value into an address written to, or a buffer into two numbers. A type
  // the target changed is ignored.
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t ty = zta_param_type(paramTypes, i);
    if (zta_is_value_out(ty)) {
      params[i].value.a = l->slot[i].a;
      params[i].value.b = l->slot[i].b;
    } else if (ty == 6 || ty == 7) {
      zta_shm_slot s = l->slot[i];
      if (s.b > params[i].memref.size) {
        qv_pf_log_msg(5,
                      "[%s:%d/%s]<err>%sThis should not happen, it might be a bug in TA. src "
                      "size(%d), dst size(%d)\n",
                      __FILE__, __LINE__, "get_buffer", "", static_cast<int>(s.b),
                      static_cast<int>(params[i].memref.size));
        return TEE_ERROR_SHORT_BUFFER;
      }
      // The slot's offset is the caller's own; it is checked all the same
      // since the TA could have rewritten it.
      if (!zta_memref_in_buffer(s.a, s.b, shm.size())) return TEE_ERROR_COMMUNICATION;
      if (s.b) memcpy(params[i].memref.buffer, reinterpret_cast<uint8_t *>(l) + s.a, s.b);
      params[i].memref.size = s.b;
    }
  }
  *origin = TEE_ORIGIN_TRUSTED_APP;
  return l->result;
}

Call_fault close_session_call(L4::Cap<Zta_control> gate, Shared_mem const &shm, uint32_t ta_session,
                              uint32_t call_ms, uint32_t close_ms, Call_watch *watch) {
  Sem_hold hold(shm, call_ms);
  if (!hold.held()) return hold.timed_out() ? Call_fault::Busy : Call_fault::Transport;
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = ZTA_CTRL_OP_CLOSE_SESSION;
  l4_utcb_mr_u(u)->mr[1] = ta_session;
  unsigned n = 2;
  if (watch) l4_utcb_mr_u(u)->mr[n++] = watch->begin();
  l4_msgtag_t t = l4_ipc_call(gate.cap(), u, l4_msgtag(0, n, 0, 0), answer_within(watch ? 0 : close_ms));
  bool stuck = watch && watch->end();
  if (!t.has_error()) return Call_fault::None;
  return stuck || l4_ipc_error(t, u) == L4_IPC_RETIMEOUT ? Call_fault::Timeout : Call_fault::Transport;
}

}  // namespace ZtaMgmt

/*
 * Runs the start-up handshake: each turn sends an empty message to the init task and waits for a
 * word, until the phase's end marker arrives. Two latches tie the core-TEE phase to the worker in
 * core_tee_go: the worker opens the first and waits on the second, which the main thread opens at
 * the end marker. The core-services phase returns on its first failure, while the core-TEE phase
 * keeps trying.
 */
#include "start_phases.h"

#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <tz_msg_protocol.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gate_log.h"
#include "gate_settings.h"
#include "nq_handlers.h"
#include "tz_service.h"

namespace gate {
namespace {

// A signal that stays given once given.
class Latch {
 public:
  void open() {
    {
      // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
      // and its sleep.
      std::lock_guard<std::mutex> l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return open_; });
  }
  bool wait_for(long ms) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

Latch core_tee_go_signal;    // command 0x42 arrived
Latch core_tee_done_signal;  // the core-TEE phase ended
std::atomic<unsigned> go_count{0};

// The kernel takes a mantissa and a power of two in microseconds: 15000 ms is 15000000 us, which
// gives exponent 14 and, rounded up, mantissa 916, so 15007744 us.
l4_timeout_s timeout_ms(long ms) {
  unsigned long long us = (unsigned long long)ms * 1000;
  unsigned exp = 0;
  while ((us >> exp) > 1023) ++exp;
  return l4_timeout_rel(unsigned((us + (1ULL << exp) - 1) >> exp), exp);
}

}  // namespace

// The 0x42 reply goes out once the core-TEE phase has ended. A repeated
// 0x42 waits for that too, but never longer than its own time-out, so no
// worker is held for ever.
void core_tee_go(nq_entry *) {
  // This must precede both waits: the main thread holds back phase 0 until it is open, so waiting
  // first would block both sides.
  core_tee_go_signal.open();
  if (go_count.fetch_add(1) == 0)
    core_tee_done_signal.wait();
  else
    core_tee_done_signal.wait_for(settings().repeat_go_timeout_ms);
}

int start_core_service(int phase) {
  l4_cap_idx_t goon = l4re_env_get_cap("ned_goon_signal");
  if (l4_is_invalid_cap(goon)) {
    GATE_ERR("failed to query 'ned_goon_signal' cap\n");
    return -1;
  }
  if (phase == kPhaseCoreTee) core_tee_go_signal.wait();
  l4_timeout_s wait = timeout_ms(settings().phase_timeout_ms);
  for (unsigned n = 1;; ++n) {
    l4_utcb_t *u = l4_utcb();
    l4_msgtag_t t = l4_ipc_send(goon, u, l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
    if (t.has_error()) {
      GATE_ERR("failed to l4_ipc_send (err=%d)\n", int(l4_error(t)));
      if (phase == kPhaseCoreServices) return -2;
      continue;
    }
    l4_umword_t label = 0;
    // The wait is open to any sender and the label is not examined; only the received word
    // decides.
    t = l4_ipc_wait(u, &label, l4_timeout(L4_IPC_TIMEOUT_NEVER, wait));
    if (t.has_error()) {
      GATE_ERR("failed to l4_ipc_wait (err=%d)\n", int(l4_error(t)));
      if (phase == kPhaseCoreServices) return -2;
      // A failure uses up a turn: n rises and a new message is sent.
      continue;
    }
    // Copied out at once, since a later IPC on this thread can overwrite the register.
    uint32_t word = uint32_t(u->mrs.mr[0]);
    if (phase == kPhaseCoreServices) {
      if (word == START_MARK_CORE_SERVICES_DONE) {
        GATE_LOG(2, "finished to start core service(num=%d)\n", int(n));
        return 0;
      }
      if (word != START_MARK_SERVICE_STARTED) {
        GATE_LOG(2, "failed to start core service(num=%d)\n", int(n));
        return -1;
      }
      GATE_LOG(2, "successed to start core service(num=%d)\n", int(n));
    } else {
      if (word == START_MARK_CORE_TEE_DONE) {
        GATE_LOG(2, "finished to start core tee(num=%d)\n", int(n));
        // Without this the first 0x42 would hold its worker for ever.
        core_tee_done_signal.open();
        return 0;
      }
      if (word == START_MARK_SERVICE_STARTED)
        GATE_LOG(3, "successed to start core tee(num=%d)\n", int(n));
      else
        GATE_LOG(2, "skip to start core tee(num=%d)\n", int(n));
    }
  }
}

}  // namespace gate

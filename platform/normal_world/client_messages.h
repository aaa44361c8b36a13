// The driver's parameter pool and the client messages its clients write
// there. A message is posted to the gate (0x43 sub-command 0) and read back
// once echoed; when the TEE answers that it was busy and did not carry it
// out, the driver posts it again as soon as capacity it can use has come
// free (ta_capacity.h: an answer for its own TA, or any answer when its TA
// has nothing in flight), at the latest after a back-off that doubles with
// each busy answer in a row (1 ms up to a second), as a driver whose call
// found every secure thread occupied waits for one to return.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <nq_protocol.h>

#include "ta_capacity.h"

namespace nw {

// How a busy message is asked again: the back-off after the first busy
// answer in a row (doubling with each further one) and the longest
// back-off; and how long the driver waits for a message's echo before it
// withdraws the message (give_up_ms).
struct Retry_times {
  long first_ms = 1;
  long most_ms = 1000;
  long give_up_ms = 60000;
};

// How messages reach the gate (Nq_driver's post_request, wait_echo and
// give_up): post answers a handle (0: nothing was posted within
// timeout_ms); wait is true once the echo came (a negative timeout waits
// without a bound); give_up leaves an echo nobody waits for.
struct Carrier {
  std::function<uint64_t(nq_entry const &e, long timeout_ms)> post;
  std::function<bool(uint64_t handle, long timeout_ms)> wait;
  std::function<void(uint64_t handle)> give_up;
};

class Client_messages {
 public:
  explicit Client_messages(Carrier carry, Retry_times times = Retry_times())
      : carry_(std::move(carry)), times_(times) {}

  // Takes [pa, pa + size) of normal-world memory as the pool and registers
  // it with the TEE (0x43 sub-command 2). 0; -22 when a pool is there
  // already, the range is too small or cannot be mapped; -5 without an
  // echo.
  int register_pool(uint64_t pa, uint32_t size);

  // The pool's address and its mapping here; 0 and null without one.
  uint64_t pool_pa();
  uint8_t *pool();

  // Posts the message of size bytes its client wrote at pa in the pool,
  // again while the TEE answers it busy, and returns once the TEE carried
  // it out or refused it, or answered it busy after its client was marked
  // gone (OPTEE_CLIENT_GONE): the results are in the record. 0; -22 when
  // it does not lie in the pool; -5 when it was not carried out and never
  // will be: it found no room in the queue, or no
  // echo came within give_up_ms and the driver withdrew it before the gate
  // took it. Each sending carries a sequence of its own, in the entry's
  // argument 3 and the record's cancel_id; the gate takes the message by
  // marking that word, the driver withdraws it by clearing it, and
  // whichever comes first decides. A message the gate took is waited for
  // until its echo (its record is the gate's until then).
  int post(uint64_t pa, uint32_t size);

  // For tests: waits until the TEE has answered n posted messages busy
  // since the driver started; false after timeout_ms.
  bool wait_busy(uint64_t n, long timeout_ms);
  // For tests: the busy answers so far.
  uint64_t busy_count();
  // For tests: waits until n posted messages have gone without an echo
  // past the give-up time since the driver started; false after
  // timeout_ms. *count: how many have.
  bool wait_overdue(uint64_t n, long timeout_ms, uint64_t *count);

 private:
  // Posts e and waits for its echo; false when it was not carried out
  // (no room, or withdrawn through *seq_word after give_up_ms).
  bool carried(nq_entry const &e, uint32_t *seq_word);

  Carrier carry_;
  Retry_times times_;
  std::mutex mu_;  // the pool and the counts
  std::condition_variable busy_cv_;
  uint64_t pa_ = 0;
  uint32_t size_ = 0;
  uint8_t *base_ = nullptr;
  uint64_t busy_ = 0;
  uint64_t overdue_ = 0;
  uint32_t sequence_ = 0;  // the last given
  Ta_capacity capacity_;
};

}  // namespace nw

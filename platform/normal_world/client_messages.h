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
// answer in a row (doubling with each further one), the longest back-off,
// and how long in all.
struct Retry_times {
  long first_ms = 1;
  long most_ms = 1000;
  long for_ms = 60000;
};

class Client_messages {
 public:
  // Carries a message to the gate and waits for its echo; false when none
  // came within timeout_ms.
  using Carrier = std::function<bool(nq_entry const &e, long timeout_ms)>;

  // The driver's request (Nq_driver::request) is the carrier.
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
  // again while the TEE answers it busy (for up to a minute), and returns
  // once the TEE carried it out or refused it: the results are in the
  // record. 0; -22 when it does not lie in the pool; -5 without an echo.
  int post(uint64_t pa, uint32_t size);

  // For tests: waits until the TEE has answered n posted messages busy
  // since the driver started; false after timeout_ms.
  bool wait_busy(uint64_t n, long timeout_ms);
  // For tests: the busy answers so far.
  uint64_t busy_count();

 private:
  Carrier carry_;
  Retry_times times_;
  std::mutex mu_;  // the pool and the counts
  std::condition_variable busy_cv_;
  uint64_t pa_ = 0;
  uint32_t size_ = 0;
  uint8_t *base_ = nullptr;
  uint64_t busy_ = 0;
  Ta_capacity capacity_;
};

}  // namespace nw

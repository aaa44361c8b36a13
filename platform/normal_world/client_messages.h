// The driver's parameter pool and the client messages its clients write
// there. A message is posted to the gate (0x43 sub-command 0) and read back
// once echoed; when the TEE answers that it was busy and did not carry it
// out, the driver posts it again once another of its messages has been
// carried out (a worker of the gate is free then), but not before a
// back-off that doubles with each busy answer in a row (1 ms up to a
// second), as a driver whose call found every secure thread occupied waits
// for one to return.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "nq_driver.h"

namespace nw {

class Client_messages {
 public:
  explicit Client_messages(Nq_driver *d) : d_(d) {}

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
  uint64_t answered_count();

  Nq_driver *d_;
  std::mutex mu_;  // the pool and the counts
  std::condition_variable busy_cv_;
  uint64_t pa_ = 0;
  uint32_t size_ = 0;
  uint8_t *base_ = nullptr;
  uint64_t busy_ = 0;
  uint64_t answered_ = 0;  // messages carried out or refused (not busy)
};

}  // namespace nw

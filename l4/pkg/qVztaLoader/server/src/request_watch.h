// The loader's watch over one request of its own to a TA: an open, an
// invoke or a close. The request may wait on the TA's main thread behind a
// bridged caller's request; that wait is not the TA's fault. So the TA is
// charged only from when it took the request (its service thread says, by
// the request's ticket) and ended only when the entry point it took, ours
// or another caller's, runs past its bound and the TA's grace. Time the TA
// spent in calls that ran out on a TA since found stuck is that TA's, and
// extends the grace (zta_instance.h, credit), never the last bound. What
// the TA says can only delay its own end: a request not answered by its
// last bound (twice the call bound for the turn, then its own bound and
// grace, fixed when the request is posted) ends the TA.
// The watch runs on a thread kept for the thread that makes the request
// (one per loader handler), never on a thread made for one request.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "zta_instance.h"
#include "zta_shared_mem.h"

namespace ZtaLoader {

class Watch_thread;

class Request_watch : public ZtaMgmt::Call_watch {
 public:
  // bound_ms (non-zero): how long the TA may run the request once taken.
  Request_watch(ZtaMgmt::qVzta &ta, uint32_t bound_ms) : ta_(ta), bound_(bound_ms) {}
  ~Request_watch() { end(); }
  Request_watch(Request_watch const &) = delete;
  Request_watch &operator=(Request_watch const &) = delete;

  uint32_t begin() override;
  bool end() override;

 private:
  // Looks this many times in a row find the main thread running nothing
  // while the request is not taken: a TA that takes no request.
  static constexpr unsigned kIdleLooks = 3;

  friend class Watch_thread;
  void run();
  // When to look next; 0 when the TA is found stuck.
  uint64_t judge(uint64_t now);

  ZtaMgmt::qVzta &ta_;
  uint32_t const bound_;
  uint32_t call_ms_ = 0;
  uint32_t ticket_ = 0;
  uint64_t posted_ = 0;
  uint64_t last_ = 0;  // the last bound; 0 when none
  uint64_t credit_at_begin_ = 0;
  unsigned idle_looks_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ended_ = false;
  Watch_thread *watcher_ = nullptr;  // while the watch runs
};

}  // namespace ZtaLoader

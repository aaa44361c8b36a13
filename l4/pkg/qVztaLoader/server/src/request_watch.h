// The loader's watch over one request of its own to a TA: an open, an
// invoke or a close. It looks at the TA every little while until the
// request is answered and ends the TA when it finds it stuck, as
// own_time.h judges: on the time the TA spends itself.
// The watch runs on a thread kept for the thread that makes the request
// (one per loader handler), never on a thread made for one request.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "own_time.h"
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
  // How often the TA is looked at: an overrun is seen within this much.
  static constexpr uint32_t kLookMs = 200;

  friend class Watch_thread;
  void run();

  ZtaMgmt::qVzta &ta_;
  uint32_t const bound_;
  std::unique_ptr<Request_judge> judge_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ended_ = false;
  Watch_thread *watcher_ = nullptr;  // while the watch runs
};

}  // namespace ZtaLoader

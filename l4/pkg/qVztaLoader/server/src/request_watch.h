// The loader's watches over a TA that works for it: one request of its own
// (an open, an invoke or a close) and a TA's start (the wait for its
// buffer). Each looks at the TA every little while until the wait is over
// and ends the TA when it finds it stuck, as own_time.h judges: on the
// time the TA spends itself.
// A watch runs on a thread kept for the thread that waits (one per loader
// handler), never on a thread made for one wait.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "own_clock.h"
#include "own_time.h"
#include "ta_task_handle.h"
#include "zta_instance.h"
#include "zta_shared_mem.h"

namespace ZtaLoader {

class Watch_thread;

// Looks every kLookMs from watch() until stop(): a derived watch says what
// stuck is and how the TA is ended. A derived class stops the watch in its
// destructor, before its members go.
class Own_time_watch {
 protected:
  Own_time_watch() = default;
  ~Own_time_watch() = default;
  Own_time_watch(Own_time_watch const &) = delete;
  Own_time_watch &operator=(Own_time_watch const &) = delete;

  // Starts looking, on the thread kept for the calling thread.
  void watch();
  // Stops looking; true when the watch ended the TA.
  bool stop();

  // On the watching thread, between looks.
  virtual bool stuck() = 0;
  // Ends the TA found stuck; the wait returns once its task has ended.
  virtual void end_stuck() = 0;

 private:
  // How often the TA is looked at: an overrun is seen within this much.
  static constexpr uint32_t kLookMs = 200;

  friend class Watch_thread;
  void run();

  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ended_ = false;
  Watch_thread *watcher_ = nullptr;  // while the watch runs
};

class Request_watch : public ZtaMgmt::Call_watch, private Own_time_watch {
 public:
  // bound_ms (non-zero): how long the TA may run the request once taken.
  Request_watch(ZtaMgmt::qVzta &ta, uint32_t bound_ms) : ta_(ta), bound_(bound_ms) {}
  ~Request_watch() { end(); }

  uint32_t begin() override;
  bool end() override { return stop(); }

 private:
  // An open's client may have gone meanwhile: the TA is decided on again
  // (client_holds.h) before it is judged.
  bool stuck() override {
    ta_.decide_again();
    return judge_->stuck();
  }
  void end_stuck() override { end_ta(ta_); }

  ZtaMgmt::qVzta &ta_;
  uint32_t const bound_;
  std::unique_ptr<Request_judge> judge_;
};

// A TA's start: from just before the loader asks for the TA's buffer until
// it has it, the TA may spend bound_ms of its own time (its create entry
// point runs meanwhile); past that, or once nobody_waits() says no client
// waits for the start any more, its task is ended, which ends the ask. A
// bound of 0 watches nothing.
class Start_watch : private Own_time_watch {
 public:
  Start_watch(ZtaMgmt::Ta_task &task, uint32_t bound_ms, std::function<bool()> nobody_waits);
  ~Start_watch() { end(); }
  // Once the ask has returned: true when the watch ended the TA.
  bool end() { return stop(); }
  // After end(): whether it ended the TA because nobody waited for it.
  bool for_nobody() const { return for_nobody_; }

 private:
  bool stuck() override;
  void end_stuck() override;

  ZtaMgmt::Ta_task &task_;
  uint32_t const bound_;
  std::function<bool()> const nobody_waits_;
  ZtaMgmt::Own_clock clock_;
  uint64_t own_at_ask_ = 0;
  bool for_nobody_ = false;  // on the watching thread until end()
};

}  // namespace ZtaLoader

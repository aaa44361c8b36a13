#include "request_watch.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ZtaLoader {
namespace {

uint32_t next_ticket() {
  static std::atomic<uint32_t> last{0};
  uint32_t t = ++last;
  return t ? t : ++last;
}

}  // namespace

// The thread that watches the waits one caller thread makes, one at a
// time: made at the caller's first request and kept until the caller ends.
class Watch_thread {
 public:
  static Watch_thread &mine() {
    thread_local Watch_thread t;
    return t;
  }
  ~Watch_thread() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Runs w's watch until w's end.
  void start(Own_time_watch *w) {
    std::lock_guard<std::mutex> l(m_);
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    job_ = w;
    cv_.notify_all();
  }
  // Returns once w's watch has stopped (w's end was told first).
  void finish(Own_time_watch *w) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return job_ != w; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stop_ || job_; });
      if (stop_) return;
      Own_time_watch *w = job_;
      l.unlock();
      w->run();
      l.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  Own_time_watch *job_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

void Own_time_watch::watch() {
  watcher_ = &Watch_thread::mine();
  watcher_->start(this);
}

bool Own_time_watch::stop() {
  {
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
  }
  cv_.notify_all();
  if (watcher_) watcher_->finish(this);
  watcher_ = nullptr;
  std::lock_guard<std::mutex> l(m_);
  return ended_;
}

void Own_time_watch::run() {
  std::unique_lock<std::mutex> l(m_);
  while (!done_) {
    if (cv_.wait_for(l, std::chrono::milliseconds(kLookMs), [this] { return done_; })) break;
    l.unlock();
    bool found_stuck = stuck();
    l.lock();
    if (done_) break;
    if (found_stuck) {
      ended_ = true;
      end_stuck();
      break;
    }
  }
}

uint32_t Request_watch::begin() {
  uint32_t ticket = next_ticket();
  judge_.reset(new Request_judge(ta_, bound_, ticket));
  watch();
  return ticket;
}

// What the TA did before the ask is no part of its start: the first look
// only takes the counts.
Start_watch::Start_watch(ZtaMgmt::Ta_task &task, uint32_t bound_ms, std::function<bool()> nobody_waits)
    : task_(task), bound_(bound_ms), nobody_waits_(std::move(nobody_waits)) {
  if (bound_ == 0) return;
  own_at_ask_ = own_ms(task_, clock_);
  watch();
}

bool Start_watch::stuck() {
  if (nobody_waits_ && nobody_waits_()) return for_nobody_ = true;
  uint64_t own = own_ms(task_, clock_);
  return own > own_at_ask_ && own - own_at_ask_ >= bound_;
}

void Start_watch::end_stuck() { task_.release_task_objects(); }

}  // namespace ZtaLoader

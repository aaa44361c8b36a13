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

// The thread that watches the requests one caller thread makes, one at a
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
  void start(Request_watch *w) {
    std::lock_guard<std::mutex> l(m_);
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    job_ = w;
    cv_.notify_all();
  }
  // Returns once w's watch has stopped (w's end was told first).
  void finish(Request_watch *w) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return job_ != w; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stop_ || job_; });
      if (stop_) return;
      Request_watch *w = job_;
      l.unlock();
      w->run();
      l.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  Request_watch *job_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

uint32_t Request_watch::begin() {
  uint32_t ticket = next_ticket();
  judge_.reset(new Request_judge(ta_, bound_, ticket));
  watcher_ = &Watch_thread::mine();
  watcher_->start(this);
  return ticket;
}

bool Request_watch::end() {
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

void Request_watch::run() {
  std::unique_lock<std::mutex> l(m_);
  while (!done_) {
    if (cv_.wait_for(l, std::chrono::milliseconds(kLookMs), [this] { return done_; })) break;
    l.unlock();
    bool stuck = judge_->stuck();
    l.lock();
    if (done_) break;
    if (stuck) {
      // The call returns once the TA's task has ended.
      ended_ = true;
      end_ta(ta_);
      break;
    }
  }
}

}  // namespace ZtaLoader

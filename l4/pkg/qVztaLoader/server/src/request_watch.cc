#include "request_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "loader_settings.h"
#include "ta_liveness.h"

namespace ZtaLoader {
namespace {

uint32_t next_ticket() {
  static std::atomic<uint32_t> last{0};
  uint32_t t = ++last;
  return t ? t : ++last;
}

std::chrono::steady_clock::time_point at_ms(uint64_t ms) {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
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
  call_ms_ = call_timeout_ms();
  ticket_ = next_ticket();
  posted_ = steady_now_ms();
  credit_at_begin_ = ta_.credited_ms();
  if (call_ms_) last_ = posted_ + 2 * uint64_t(call_ms_) + bound_ + grace_ms(ta_);
  watcher_ = &Watch_thread::mine();
  watcher_->start(this);
  return ticket_;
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
  uint64_t look = posted_ + bound_;
  while (!done_) {
    if (cv_.wait_until(l, at_ms(look), [this] { return done_; })) break;
    l.unlock();
    uint64_t next = judge(steady_now_ms());
    l.lock();
    if (done_) break;
    if (next == 0) {
      // The call returns once the TA's task has ended.
      ended_ = true;
      ta_.end();
      break;
    }
    look = next;
  }
}

uint64_t Request_watch::judge(uint64_t now) {
  uint64_t credit = ta_.credited_ms() - credit_at_begin_;
  // Credit lengthens the grace only: the last bound is last.
  uint64_t last = last_;
  auto within_last = [last](uint64_t at) { return last && at > last ? last : at; };
  if (last && now >= last) return 0;
  uint64_t grace = grace_ms(ta_) + credit;
  Ta_entry e;
  if (!ask_entry(ta_, &e)) {
    // No word from the TA: taken when it was sent.
    uint64_t due = posted_ + bound_ + grace;
    return now >= due ? 0 : within_last(due);
  }
  if (e.loader_ticket == ticket_) {
    uint64_t taken = now - std::min<uint64_t>(e.loader_taken_ms, now - posted_);
    uint64_t due = taken + bound_ + grace;
    return now >= due ? 0 : within_last(due);
  }
  // Not taken yet: the request waits behind what the main thread runs, and
  // the TA is judged on that.
  uint64_t look = now + bound_;
  if (e.running_ms == 0) {
    if (++idle_looks_ >= kIdleLooks) return 0;
  } else {
    idle_looks_ = 0;
    if (call_ms_) {
      uint64_t due = now - std::min<uint64_t>(e.running_ms, now) + call_ms_ + grace_ms(ta_);
      if (now >= due) return 0;
      look = std::min(look, due);
    }
  }
  return within_last(look);
}

}  // namespace ZtaLoader

// A lock whose wait can be bounded, made of a mutex and a condition
// variable: the thread sanitizer follows both, while it does not see a
// timed mutex's bounded wait (the C library's newer clock-based lock) and
// would take its unlock for one of a mutex nobody locked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ZtaMgmt {

class Timed_lock {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(m_);
    free_.wait(l, [this] { return !held_; });
    held_ = true;
  }
  // False when the lock stayed taken for d.
  bool try_lock_for(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(m_);
    if (!free_.wait_for(l, d, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> l(m_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace ZtaMgmt

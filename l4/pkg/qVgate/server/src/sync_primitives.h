// Signals between threads. What one thread gives and another takes is a
// condition variable with a count, never a mutex unlocked by a thread that
// did not lock it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace gate {

// A binary semaphore: give() saturates at one, so a give with nobody
// waiting leaves at most one pass behind.
class Binary_semaphore {
 public:
  explicit Binary_semaphore(bool available) : available_(available) {}
  void take() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return available_; });
    available_ = false;
  }
  // False when nothing was given within ms.
  bool take_for(long ms) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return available_; })) return false;
    available_ = false;
    return true;
  }
  bool try_take() {
    std::lock_guard<std::mutex> l(mu_);
    if (!available_) return false;
    available_ = false;
    return true;
  }
  // Notifies under the lock: a taker may return and destroy the semaphore
  // (one on its stack) as soon as the lock is free.
  void give() {
    std::lock_guard<std::mutex> l(mu_);
    available_ = true;
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool available_;
};

}  // namespace gate

// A bound on the calling thread's calls into other processes while it
// lives, for a process that must not be held by its peers (the service
// manager): each call ends with TIMED_OUT once the bound has passed
// without its answer (the connect, the wait for a connection, the send and
// the wait for the answer all count). On one of this process's serving
// threads the thread is lent meanwhile: the serving pool may start another
// in its place, so that a slow peer holds none of the threads that serve
// others (at most kMaxLentThreads are lent at once; past them a call
// holds its thread, still within the bound).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace android {
namespace hardware {

class CallDeadline;

class ScopedCallBound {
 public:
  static constexpr size_t kMaxLentThreads = 32;

  explicit ScopedCallBound(std::chrono::milliseconds bound);
  ~ScopedCallBound();
  ScopedCallBound(const ScopedCallBound&) = delete;
  ScopedCallBound& operator=(const ScopedCallBound&) = delete;

 private:
  std::unique_ptr<CallDeadline> mDeadline;
  bool mLent;
};

}  // namespace hardware
}  // namespace android

// A fixed set of worker threads taking tasks from one first-in-first-out
// queue. The threads are started once and live as long as the pool: a
// thread started and ended per task leaves memory behind on some
// platforms (the emulator keeps part of each ended thread's).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace gate {

class Worker_pool {
 public:
  using Task = std::function<void()>;
  // Starts n workers; -1 when a thread cannot be created.
  int start(unsigned n);
  void push(Task t);
  // Workers leave without running the tasks still queued.
  void stop();

 private:
  static void *worker(void *self);
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::vector<pthread_t> threads_;
  bool running_ = false;
};

}  // namespace gate

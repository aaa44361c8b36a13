// A fixed set of worker threads taking tasks from one first-in-first-out
// queue; a spare worker is a thread of its own for one task.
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
  // Runs t on a thread of its own that ends with it; false when no thread
  // could be started (t is not run).
  static bool run_alone(Task t);

 private:
  static void *worker(void *self);
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::vector<pthread_t> threads_;
  bool running_ = false;
};

}  // namespace gate

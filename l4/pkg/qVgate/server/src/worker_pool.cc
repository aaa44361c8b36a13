/*
 * Workers sleep on cv_ until push queues a task or stop clears running_; mu_ guards both the queue
 * and the flag.
 */
#include "worker_pool.h"

namespace gate {

int Worker_pool::start(unsigned n) {
  {
    // Set before any thread exists, since a worker that finds running_ false exits at once.
    std::lock_guard<std::mutex> l(mu_);
    running_ = true;
  }
  for (unsigned i = 0; i < n; ++i) {
    pthread_t t;
    if (pthread_create(&t, nullptr, worker, this) != 0) return -1;
    threads_.push_back(t);
  }
  return 0;
}

void Worker_pool::push(Task t) {
  {
    std::lock_guard<std::mutex> l(mu_);
    tasks_.push_back(std::move(t));
  }
  cv_.notify_one();
}

void Worker_pool::stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    running_ = false;
  }
  cv_.notify_all();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
  threads_.clear();
}

void *Worker_pool::worker(void *self) {
  auto *p = static_cast<Worker_pool *>(self);
  for (;;) {
    Task t;
    {
      std::unique_lock<std::mutex> l(p->mu_);
      p->cv_.wait(l, [p] { return !p->running_ || !p->tasks_.empty(); });
      // Tested before the queue is read, so stop wins over tasks still waiting.
      if (!p->running_) return nullptr;
      t = std::move(p->tasks_.front());
      p->tasks_.pop_front();
    }
    // Runs with mu_ released, so a task may itself call push.
    t();
  }
}

}  // namespace gate

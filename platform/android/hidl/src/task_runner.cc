// The passthrough one-way runner: a bounded queue and one thread.
#include <hidl/TaskRunner.h>

namespace android {
namespace hardware {
namespace details {

// Runs pushed tasks in order on one background thread, started by the first accepted push. The
// runner and its thread share ownership of the queue, and its lock guards the limit, the flags,
// the tasks and the thread handle. Pushes are refused until start has been called and again once
// destruction begins.
struct TaskRunner::Queue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Task> tasks;
  size_t limit = 0;
  bool started = false;
  bool stopping = false;
  std::thread thread;
};

TaskRunner::TaskRunner() : mQueue(std::make_shared<Queue>()) {}

TaskRunner::~TaskRunner() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mQueue->lock);
    mQueue->stopping = true;
    // Taken out under the lock, but joined after it is released, since the thread needs that lock
    // to finish.
    thread = std::move(mQueue->thread);
  }
  mQueue->changed.notify_all();
  if (!thread.joinable()) return;
  // A task may drop the last reference to the runner's owner.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

void TaskRunner::start(size_t limit) {
  std::lock_guard<std::mutex> lock(mQueue->lock);
  mQueue->limit = limit;
  mQueue->started = true;
}

bool TaskRunner::push(const Task& task) {
  std::shared_ptr<Queue> queue = mQueue;
  std::lock_guard<std::mutex> lock(queue->lock);
  // Refuses rather than waits when full; with limit 2, a third waiting task gets false. The task
  // being run has left the deque and does not count.
  if (!queue->started || queue->stopping || queue->tasks.size() >= queue->limit) return false;
  queue->tasks.push_back(task);
  if (!queue->thread.joinable()) {
    queue->thread = std::thread([queue] {
      std::unique_lock<std::mutex> lock(queue->lock);
      for (;;) {
        queue->changed.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
        // Reached with no tasks only when stopping, so tasks accepted earlier still run first.
        if (queue->tasks.empty()) return;
        Task next = std::move(queue->tasks.front());
        queue->tasks.pop_front();
        // Unlocked while the task runs, so that it and others can push meanwhile.
        lock.unlock();
        next();
        lock.lock();
      }
    });
  }
  queue->changed.notify_one();
  return true;
}

}  // namespace details
}  // namespace hardware
}  // namespace android

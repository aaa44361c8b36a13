// One thread that runs queued tasks in order, with a cap on waiting tasks:
// the passthrough wrappers run one-way calls on it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace android {
namespace hardware {
namespace details {

class TaskRunner {
 public:
  using Task = std::function<void()>;

  TaskRunner();
  // Lets queued tasks finish, then ends the thread.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // At most `limit` tasks may wait; the thread starts with the first push.
  void start(size_t limit);
  // False when `limit` tasks already wait (or start was not called).
  bool push(const Task& task);

 private:
  struct Queue;
  std::shared_ptr<Queue> mQueue;
};

}  // namespace details
}  // namespace hardware
}  // namespace android

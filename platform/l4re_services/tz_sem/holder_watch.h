// The tasks that hold semaphore units, each watched through a descriptor
// that turns readable when the task ends.
#pragma once

#include <sys/types.h>

#include <map>
#include <vector>

namespace tzsem {

class Holder_watch {
 public:
  Holder_watch() = default;
  Holder_watch(Holder_watch const &) = delete;
  Holder_watch &operator=(Holder_watch const &) = delete;
  ~Holder_watch();

  bool watched(pid_t task) const { return fds_.count(task) != 0; }
  std::vector<pid_t> tasks() const;
  // Takes over fd (the task's end descriptor) for task.
  void watch(pid_t task, int fd);
  void forget(pid_t task);
  // The watched tasks that have ended, forgotten here.
  std::vector<pid_t> take_ended();

 private:
  std::map<pid_t, int> fds_;
};

}  // namespace tzsem

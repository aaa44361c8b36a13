// Reports a started task's end to its parent gate when the task could not
// send its exit value itself (killed, crashed, or left through _exit): the
// parent protocol's exit signal with 0x80000000 | the wait status. The task
// notes on a pipe that it sent its value; a watcher thread of the starter
// looks at the ended process before anyone reaps it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "fd.h"

namespace l4host {

constexpr uint32_t kEndWithoutValue = 0x80000000u;

class End_report : public std::enable_shared_from_this<End_report> {
 public:
  // parent: the client end of the parent gate. *note_w receives the task's
  // end of the note pipe (close-on-exec; the starter closes it after fork).
  static std::shared_ptr<End_report> make(Shared_fd parent, unsigned rights, int *note_w);
  // Starts the watcher for the started process.
  void watch(pid_t pid, int pidfd);
  // Waits until the watcher has seen the end (bounded).
  void wait_done();

 private:
  void ended(pid_t pid);

  Shared_fd parent_;
  unsigned rights_ = 0;
  Fd note_r_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool watching_ = false;
  bool done_ = false;
};

// The wait status the host's wait() would give for a child's end.
int wait_status_of(int code, int status);

}  // namespace l4host

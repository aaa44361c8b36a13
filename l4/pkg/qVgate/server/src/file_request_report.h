// The file lock's service hears of every file request the gate carries out
// for a task, and answers whether the task holds the lock: a request of a
// task that does not hold it is not carried out, since another task may be
// filling the page. The report exists only where the gate holds
// "TZ_sem_files"; without it every request is carried out, as the lock's
// service then bounds a hold as a whole.
#pragma once

#include <sys/types.h>

namespace gate {

// Reports the request's begin when made and its end when it goes.
class File_request_report {
 public:
  explicit File_request_report(pid_t task);
  ~File_request_report();
  File_request_report(File_request_report const &) = delete;
  File_request_report &operator=(File_request_report const &) = delete;

  // False when the request must not be carried out: the task does not hold
  // the lock, or the service did not answer (the task's call fails as busy).
  bool may_run() const { return may_run_; }

 private:
  pid_t task_;
  bool reported_ = false;
  bool may_run_ = true;
};

}  // namespace gate

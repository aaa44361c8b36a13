// Which tasks' calls the server carries out now: the loader
// asks ("sst_serving", answered on a thread of its own that takes no lock
// of the server's work, so neither a thread waiting for the file lock nor
// a partition's creation holds the answer up), because the time a TA
// waits while the storage server works for it (the file lock, the normal
// world's file work) is not the TA's own.
#pragma once

#include <sys/types.h>

namespace sst {

// For the length of one call of a partition (on whichever thread serves it).
class Serving {
 public:
  Serving();
  ~Serving();
  Serving(Serving const &) = delete;
  Serving &operator=(Serving const &) = delete;

 private:
  pid_t const task_;
};

// Whether the server carries out a call of task now.
bool serving(pid_t task);

// Serves "sst_serving" when this task was given it; false when the thread
// cannot start.
bool start_serving_thread();

}  // namespace sst

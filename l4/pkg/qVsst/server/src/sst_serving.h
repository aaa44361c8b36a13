// Which task's call the server's main thread carries out now: the loader
// asks (sst_dyn_creat operation SST_DYN_OP_SERVING, answered on the dyn
// thread, so a main thread waiting for the file lock does not hold the
// answer up), because the time a TA waits while the storage server works
// for it (the file lock, the normal world's file work) is not the TA's own.
#pragma once

#include <sys/types.h>

namespace sst {

// For the length of one call on the main thread.
class Serving {
 public:
  Serving();
  ~Serving();
  Serving(Serving const &) = delete;
  Serving &operator=(Serving const &) = delete;
};

// Whether the main thread carries out a call of task now.
bool serving(pid_t task);

}  // namespace sst

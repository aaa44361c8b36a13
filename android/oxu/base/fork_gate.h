// The fork gate: the event loop forks its workers while other threads of the
// daemon run, and a worker starts with every lock those threads held at that
// moment taken for good. The C library resets its allocator and stdio locks
// in the child, but not the time-zone lock that local time conversion (and
// so the log library's time stamp on every line) takes. Threads hold the
// gate shared around such work; the loop holds it exclusively across fork().
#ifndef OXU_FORK_GATE_H_
#define OXU_FORK_GATE_H_

#include <sys/types.h>

#include <ctime>

class ForkGateShared {
 public:
  ForkGateShared();
  ~ForkGateShared();
  ForkGateShared(const ForkGateShared&) = delete;
  ForkGateShared& operator=(const ForkGateShared&) = delete;
};

// fork() once no thread is inside the gate; the child starts with a fresh
// gate (it has only the forking thread).
pid_t oxd_gated_fork();

// localtime_r inside the gate.
struct tm* oxd_localtime(const time_t* seconds, struct tm* local);

// mktime inside the gate.
time_t oxd_mktime(struct tm* local);

#endif  // OXU_FORK_GATE_H_

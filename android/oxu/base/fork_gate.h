// The fork gate: a forked child starts with every lock that another thread
// held at that moment taken for good, and the C library resets its
// allocator and stdio locks in the child but not the time-zone lock that
// local time conversion (and so the log library's time stamp on every line)
// takes. The daemon keeps one thread (its side work runs in helper
// processes, helper_process.h); every fork goes through oxd_gated_fork, and
// a conversion that may run on another thread holds the gate shared.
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

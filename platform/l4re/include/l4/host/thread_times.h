// The kernel's time statistic of a task's main thread: how long it ran on
// a processor and how long it was ready to run but waited for one. A
// service that judges a task by the time it spends itself reads it here,
// so a busy machine (time spent waiting for a processor) is charged to
// nobody, and nothing the task writes changes it.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace L4Re {
namespace Host {

struct Thread_times {
  uint64_t ran_ns;     // on a processor
  uint64_t queued_ns;  // ready, waiting for a processor
};

// The times of the task's main thread since it started; false when the
// task has ended (or was never there).
bool main_thread_times(pid_t task, Thread_times *t);

}  // namespace Host
}  // namespace L4Re

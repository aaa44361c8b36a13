// The kernel's time statistic of a task's main thread: how long it ran on
// a processor and how long it was ready to run but waited for one. A
// service that judges a task by the time it spends itself reads it here,
// so a busy machine (time spent waiting for a processor) is charged to
// nobody, and nothing the task writes changes it.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <vector>

namespace L4Re {
namespace Host {

struct Thread_times {
  uint64_t ran_ns;     // on a processor
  uint64_t queued_ns;  // ready, waiting for a processor
};

// The times of the task's main thread since it started; false when the
// task has ended (or was never there).
bool main_thread_times(pid_t task, Thread_times *t);

// One of a task's other threads: its id and how long it ran so far.
struct Other_thread {
  pid_t tid;
  uint64_t ran_ns;
};

// The task's threads other than its main one, as the kernel has them now,
// and whether one of them is ready to run (on a processor or waiting for
// one); false when the task has ended. A thread that ends while it is read
// is left out.
bool other_threads(pid_t task, std::vector<Other_thread> *threads, bool *one_ready);

}  // namespace Host
}  // namespace L4Re

#include <l4/host/thread_times.h>

#include <stdio.h>

#include "proc_text.h"

namespace L4Re {
namespace Host {

// The host keeps both counts per thread (its scheduler statistics); the
// main thread's id is the task's.
bool main_thread_times(pid_t task, Thread_times *t) {
  if (task <= 0) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", int(task), int(task));
  char text[96];
  if (!read_proc_text(path, text, sizeof text)) return false;
  unsigned long long ran = 0, queued = 0;
  if (sscanf(text, "%llu %llu", &ran, &queued) != 2) return false;
  t->ran_ns = ran;
  t->queued_ns = queued;
  return true;
}

}  // namespace Host
}  // namespace L4Re

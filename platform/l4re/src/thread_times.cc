#include <l4/host/thread_times.h>
#include <l4/host/process_record.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include "proc_text.h"

namespace L4Re {
namespace Host {

namespace {

// The host keeps both counts per thread (its scheduler statistics); the
// main thread's id is the task's.
bool thread_times(pid_t task, pid_t tid, Thread_times *t) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", int(task), int(tid));
  char text[96];
  if (!read_proc_text(path, text, sizeof text)) return false;
  unsigned long long ran = 0, queued = 0;
  if (sscanf(text, "%llu %llu", &ran, &queued) != 2) return false;
  t->ran_ns = ran;
  t->queued_ns = queued;
  return true;
}

}  // namespace

bool main_thread_times(pid_t task, Thread_times *t) { return task > 0 && thread_times(task, task, t); }

bool other_threads(pid_t task, std::vector<Other_thread> *threads, bool *one_ready) {
  threads->clear();
  *one_ready = false;
  if (task <= 0) return false;
  char dir[48];
  snprintf(dir, sizeof dir, "/proc/%d/task", int(task));
  DIR *d = opendir(dir);
  if (!d) return false;
  while (dirent *e = readdir(d)) {
    pid_t tid = pid_t(atoi(e->d_name));
    if (tid <= 0 || tid == task) continue;
    Thread_times t{};
    if (!thread_times(task, tid, &t)) continue;
    threads->push_back(Other_thread{tid, t.ran_ns});
    // Running, or ready and waiting for a processor.
    Process_record r{};
    *one_ready = *one_ready || (process_record(task, &r, tid) && r.state == 'R');
  }
  closedir(d);
  return true;
}

}  // namespace Host
}  // namespace L4Re

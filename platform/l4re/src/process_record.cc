#include <l4/host/process_record.h>

#include <stdio.h>
#include <string.h>

#include "proc_text.h"

namespace L4Re {
namespace Host {

bool process_record(pid_t pid, Process_record *r, pid_t tid) {
  if (pid <= 0) return false;
  char path[64];
  if (tid > 0)
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", int(pid), int(tid));
  else
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  char text[1024];
  if (!read_proc_text(path, text, sizeof text)) return false;
  // "pid (name) state ppid ...": the name may hold anything but its last
  // ')'. After it: state (field 3), ppid (4), ..., starttime (22).
  char const *close_paren = strrchr(text, ')');
  if (!close_paren) return false;
  char state = 0;
  int parent = 0;
  unsigned long long start = 0;
  if (sscanf(close_paren + 1,
             " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
             &parent, &start) != 3)
    return false;
  r->state = state;
  r->parent = pid_t(parent);
  r->start = start;
  return true;
}

}  // namespace Host
}  // namespace L4Re

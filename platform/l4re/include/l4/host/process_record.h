// What the kernel records of a process, or of one of its threads: its
// scheduling state, its parent and when it started. A service that judges
// or groups its peers by what the kernel keeps of them reads it here, in
// one place, from /proc/PID/stat (or /proc/PID/task/TID/stat).
#pragma once

#include <sys/types.h>

namespace L4Re {
namespace Host {

struct Process_record {
  char state;                // 'R' running, 'S' and 'D' asleep, 'T' stopped, 'Z' ended...
  pid_t parent;              // 0 for the first process
  unsigned long long start;  // clock ticks after boot: a number taken again starts later
};

// The record of pid (of its thread tid when tid is not 0); false when it is
// gone (an ended process not yet reaped still has its record, state 'Z').
bool process_record(pid_t pid, Process_record *r, pid_t tid = 0);

}  // namespace Host
}  // namespace L4Re

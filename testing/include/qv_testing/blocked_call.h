// What system call a peer's main thread sleeps in, as the host kernel
// shows it (/proc/PID/task/PID/syscall). An emulated task (qemu-arm) makes
// the host's own calls for its waits, so the x86-64 numbers are the ones
// to ask for in every tree.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string>

#include "stopped_process.h"

namespace qv_testing {

// Whether the main thread of pid sleeps ('S') in one of the calls.
inline bool sleeps_in(pid_t pid, std::initializer_list<long> calls) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  if (thread_state(pid, std::to_string(pid)) != 'S' || !(call >> nr)) return false;
  return std::find(calls.begin(), calls.end(), nr) != calls.end();
}

// A wait for events (poll, ppoll, epoll_wait, epoll_pwait, epoll_pwait2):
// a send waiting for room in a full gate.
inline bool waits_for_events(pid_t pid) { return sleeps_in(pid, {7, 271, 232, 281, 441}); }

// A receive (recvfrom, recvmsg): a call waiting for its answer.
inline bool blocked_in_receive(pid_t pid) { return sleeps_in(pid, {45, 47}); }

}  // namespace qv_testing

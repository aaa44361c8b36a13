// What the loader keeps of one TA's own time between two looks at it
// (own_time.h measures and judges it): the kernel's counts at the last
// look, whether a wait was served then, the total so far and the entry point last seen running.
#pragma once

#include <l4/host/thread_times.h>
#include <stdint.h>

#include <mutex>
#include <vector>

namespace ZtaMgmt {

struct Own_clock {
  std::mutex m;
  bool started = false;
  uint64_t wall_ns = 0;    // the steady clock at the last look
  uint64_t ran_ns = 0;     // the main thread's processor time then
  uint64_t queued_ns = 0;  // its time ready but waiting for a processor then
  uint64_t own_ns = 0;     // the TA's own time so far
  bool own = false;        // its main thread was found spending own time then
  // Whether that was a wait on a lock of its own threads; if so, its other
  // threads then and whether one of them was ready to run.
  bool lock = false;
  std::vector<L4Re::Host::Other_thread> others;
  bool others_ready = false;
  // Blocked time charged since it was last found spending other time, part
  // of which a wait for a processor counted late may show to be no own time.
  uint64_t charged_ns = 0;
  // When its main thread was first found in a wait charged to nobody, at
  // the looks since (0: not found so at the last look), and whether that
  // wait has been named in the log.
  uint64_t nobody_since_ns = 0;
  bool nobody_named = false;
  bool entry_seen = false;
  uint32_t entry_take = 0;       // the entry point last seen running
  uint64_t own_at_entry_ns = 0;  // the own time when it was first seen
};

}  // namespace ZtaMgmt

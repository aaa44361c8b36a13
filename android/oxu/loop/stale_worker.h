// Clean-up of stale workers, run while all worker slots are busy: a worker
// whose dashboard entry is of class 4 or above and more than 360 seconds old
// is killed. The process the entry names is left alone: for these classes
// its pid is whatever the reporting client wrote, never one the daemon
// checked (the crashed processes the crash sessions check are class 3,
// which this rule does not touch).
#ifndef OXU_STALE_WORKER_H_
#define OXU_STALE_WORKER_H_

#include <sys/types.h>

#include <cstdint>

#include "dashboard.h"
#include "worker_pool.h"

inline constexpr int64_t kStaleWorkerSeconds = 361;

struct StaleAction {
  bool release_entry = false;  // free the dashboard entry
  bool kill_worker = false;    // SIGKILL the worker pid
};

// What to do with one dashboard entry at wall-clock second now. The signal
// goes only to a worker the pool still holds (a pid that left the table may
// have been reused) and never to the daemon itself.
StaleAction DecideStale(const dashboard_worker_entry& entry, int64_t now, const WorkerPool& pool,
                        pid_t self);

// True when the entry's class counts for the stale check (4 and above,
// compared unsigned as the class word is).
bool StaleCheckedClass(int32_t exp_class);

#endif  // OXU_STALE_WORKER_H_

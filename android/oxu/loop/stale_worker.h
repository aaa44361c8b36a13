// Clean-up of stale workers, run while all worker slots are busy: a worker
// whose dashboard entry is more than 360 seconds old is killed, whatever
// class the entry names. The class is the peer's word (a reporting client
// may name any), and a native crash's worker held up as long holds its slot
// as surely as any other; no class buys a worker out of the rule. The
// process the entry names is left alone: its pid may be whatever a
// reporting client wrote, and a crashed process is its crash dumper's to
// let go.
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

#endif  // OXU_STALE_WORKER_H_

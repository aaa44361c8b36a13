/*
 * Weighs one dashboard entry by age, then by pid, and changes nothing itself.
 */
#include "stale_worker.h"

StaleAction DecideStale(const dashboard_worker_entry& entry, int64_t now, const WorkerPool& pool,
                        pid_t self) {
  StaleAction action;
  // A pid below 1 keeps its entry, however old.
  if (now - entry.start_time < kStaleWorkerSeconds || entry.worker_pid < 1) return action;
  action.release_entry = true;
  if (entry.worker_pid == self || !pool.Holds(entry.worker_pid)) return action;
  action.kill_worker = true;
  return action;
}

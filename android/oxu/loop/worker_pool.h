// The worker table: 4 slots of {pid, generator}; both are set and cleared
// together, so a slot is busy exactly when its pid is non-zero.
#ifndef OXU_WORKER_POOL_H_
#define OXU_WORKER_POOL_H_

#include <sys/types.h>

#include <array>

#include "report_generator.h"

class WorkerPool {
 public:
  static constexpr int kSlots = 4;

  struct Slot {
    pid_t pid = 0;
    oxd_report_generator* generator = nullptr;
  };

  int BusyCount() const;
  int FreeCount() const { return kSlots - BusyCount(); }
  bool Full() const { return BusyCount() == kSlots; }
  // Index of the first free slot, -1 when none.
  int FirstFree() const;
  void Fill(int index, pid_t pid, oxd_report_generator* generator);
  bool Holds(pid_t pid) const;
  // Frees the slot of pid and returns its generator (null when pid held no
  // slot).
  oxd_report_generator* Release(pid_t pid);
  const Slot& slot(int index) const { return slots_[index]; }

 private:
  std::array<Slot, kSlots> slots_{};
};

#endif  // OXU_WORKER_POOL_H_

/*
 * Tracks running workers by scanning a small fixed table; Fill takes a slot and Release empties it
 * for reuse.
 */
#include "worker_pool.h"

int WorkerPool::BusyCount() const {
  int busy = 0;
  for (const Slot& slot : slots_) busy += slot.pid != 0;
  return busy;
}

int WorkerPool::FirstFree() const {
  for (int i = 0; i < kSlots; ++i) {
    // Goes by the generator where BusyCount goes by the pid, so Fill needs both set.
    if (slots_[i].generator == nullptr) return i;
  }
  return -1;
}

void WorkerPool::Fill(int index, pid_t pid, oxd_report_generator* generator) {
  slots_[index].pid = pid;
  slots_[index].generator = generator;
}

bool WorkerPool::Holds(pid_t pid) const {
  // Free slots hold pid 0, so without this Holds(0) would match one.
  if (pid <= 0) return false;
  for (const Slot& slot : slots_) {
    if (slot.pid == pid) return true;
  }
  return false;
}

oxd_report_generator* WorkerPool::Release(pid_t pid) {
  for (Slot& slot : slots_) {
    if (pid > 0 && slot.pid == pid) {
      oxd_report_generator* generator = slot.generator;
      // The generator is not deleted here, only handed back.
      slot = Slot{};
      return generator;
    }
  }
  return nullptr;
}

// The named counting semaphores the TZ_sem service keeps for all tasks, and
// which task holds the units taken from each.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tzsem {

// Answers of a wait attempt and of the other operations (word 0).
enum : int32_t {
  kTaken = 0,
  kBusy = 1,        // not available: the caller polls again
  kNoSuchSem = 3,   // unknown or deleted identifier: returned at once
  kOverMax = -34,   // a signal would pass the maximum
  kBadArg = -22,
  kTableFull = -12,
  kNotYours = -1,   // a signal of units the task does not hold, a delete by another task
};

// The task a request came from (its process id); kNoTask when not known.
using Task_id = int64_t;
constexpr Task_id kNoTask = -1;

class Sem_table {
 public:
  static constexpr size_t kMaxSems = 1024;

  // Creates the semaphore (count a, at most b) for the task, which alone
  // may delete it, or opens the one of that name. Status 0 created, 1
  // opened, kBadArg or kTableFull.
  int32_t create(std::string const &name, int32_t a, int32_t b, uint32_t *id, Task_id by = kNoTask);
  // Gives back count units the task holds: a task signals only units it
  // took (kNotYours otherwise), so no task can let a second holder in.
  int32_t signal(uint32_t id, int32_t count, Task_id by = kNoTask);
  // Takes count units for the task, which then holds them until it signals
  // them back or ends.
  int32_t try_wait(uint32_t id, int32_t count, Task_id by = kNoTask);
  // Only the task that created the semaphore deletes it (kNotYours).
  int32_t remove(uint32_t id, Task_id by = kNoTask);
  // The task has ended: every unit it still holds goes back (never past a
  // semaphore's maximum).
  void release_task(Task_id t);
  bool holds_any(Task_id t) const;
  // Wait attempts made on the semaphore so far (for tools and tests).
  uint32_t attempts(uint32_t id) const;

 private:
  struct Sem {
    std::string name;
    int32_t count;
    int32_t max;
    uint32_t attempts;
    Task_id creator;
    std::map<Task_id, int32_t> held;  // units taken and not given back, by task
  };
  std::map<uint32_t, Sem> sems_;
  std::map<std::string, uint32_t> by_name_;
  uint32_t next_id_ = 1;
};

}  // namespace tzsem

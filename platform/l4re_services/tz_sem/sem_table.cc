#include "sem_table.h"

namespace tzsem {

int32_t Sem_table::create(std::string const &name, int32_t a, int32_t b, uint32_t *id, Task_id by) {
  if (name.empty() || a < 0 || b < 1 || a > b) return kBadArg;
  auto it = by_name_.find(name);
  if (it != by_name_.end()) {
    *id = it->second;
    return 1;
  }
  if (sems_.size() >= kMaxSems) return kTableFull;
  uint32_t n = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  sems_[n] = Sem{name, a, b, 0, by, {}};
  by_name_[name] = n;
  *id = n;
  return 0;
}

int32_t Sem_table::signal(uint32_t id, int32_t count, Task_id by) {
  auto it = sems_.find(id);
  if (it == sems_.end()) return kNoSuchSem;
  if (count <= 0) return kBadArg;
  Sem &s = it->second;
  auto h = s.held.find(by);
  if (by == kNoTask || h == s.held.end() || count > h->second) return kNotYours;
  // A lock signalled twice must not let two holders in later.
  if (count > s.max - s.count) return kOverMax;
  s.count += count;
  h->second -= count;
  if (h->second == 0) s.held.erase(h);
  return 0;
}

int32_t Sem_table::try_wait(uint32_t id, int32_t count, Task_id by) {
  auto it = sems_.find(id);
  if (it == sems_.end()) return kNoSuchSem;
  Sem &s = it->second;
  ++s.attempts;
  if (count <= 0 || count > s.max) return kBadArg;
  if (s.count < count) return kBusy;
  s.count -= count;
  if (by != kNoTask) s.held[by] += count;
  return kTaken;
}

int32_t Sem_table::remove(uint32_t id, Task_id by) {
  auto it = sems_.find(id);
  if (it == sems_.end()) return kNoSuchSem;
  if (by == kNoTask || it->second.creator != by) return kNotYours;
  by_name_.erase(it->second.name);
  sems_.erase(it);
  return 0;
}

void Sem_table::release_task(Task_id t) {
  for (auto &entry : sems_) {
    Sem &s = entry.second;
    auto h = s.held.find(t);
    if (h == s.held.end()) continue;
    int32_t room = s.max - s.count;
    s.count += h->second < room ? h->second : room;
    s.held.erase(h);
  }
}

bool Sem_table::holds_any(Task_id t) const {
  for (auto const &entry : sems_)
    if (entry.second.held.count(t)) return true;
  return false;
}

uint32_t Sem_table::attempts(uint32_t id) const {
  auto it = sems_.find(id);
  return it == sems_.end() ? 0 : it->second.attempts;
}

}  // namespace tzsem

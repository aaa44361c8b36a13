#include "sem_table.h"

#include <algorithm>
#include <vector>

namespace tzsem {

namespace {

// A task works off what it held of the service's own lock while others
// waited by letting the lock alone for half as long: honest users, whose
// holds are short beside the time between them, keep nothing on account,
// while one that gives back and retakes at once keeps its holds counted.
constexpr uint64_t kWorkOffRate = 2;

}  // namespace

void Sem_table::add_system(std::string const &name, int32_t a, int32_t b, uint32_t hold_ms) {
  uint32_t n = next_id_++;
  Sem s;
  s.name = name;
  s.count = a;
  s.max = b;
  s.creator = kNoTask;
  s.system = true;
  s.hold_ms = hold_ms;
  sems_[n] = std::move(s);
  by_name_[name] = n;
}

void Sem_table::watch_file_requests(std::string const &name, uint32_t idle_ms) {
  auto it = by_name_.find(name);
  if (it == by_name_.end() || !sems_.at(it->second).system || idle_ms == 0) return;
  file_lock_ = it->second;
  sems_.at(file_lock_).idle_ms = idle_ms;
}

int32_t Sem_table::file_request_begin(Task_id task, uint64_t now_ms) {
  auto it = sems_.find(file_lock_);
  if (it == sems_.end()) return kNoSuchSem;
  Sem &s = it->second;
  if (task == kNoTask || !s.held.count(task)) return kBusy;
  // A holder whose requests come back to back is never idle: past the
  // bound on a whole hold, while another task waits, its next request
  // gives the lock back instead of being carried out.
  if (s.hold_ms && held_for(s, task, now_ms) >= s.hold_ms && others_wait(s, task, now_ms)) {
    take_back(s, task, now_ms);
    return kBusy;
  }
  s.in_flight.insert(task);
  return kTaken;
}

void Sem_table::file_request_end(Task_id task, uint64_t now_ms) {
  auto it = sems_.find(file_lock_);
  if (it == sems_.end()) return;
  Sem &s = it->second;
  s.in_flight.erase(task);
  if (s.held.count(task)) s.request_ended[task] = now_ms;
}

size_t Sem_table::charged_to(Task_id t) const {
  size_t n = 0;
  for (auto const &entry : sems_) {
    Sem const &s = entry.second;
    n += (s.name.empty() ? s.creator == t : s.users.count(t) != 0) ? 1 : 0;
  }
  return n;
}

int32_t Sem_table::create(std::string const &name, int32_t a, int32_t b, uint32_t *id, Task_id by) {
  if (a < 0 || b < 1 || a > b) return kBadArg;
  // What nobody made ends with nobody: a message that is no call makes nothing.
  if (by == kNoTask) return kNotYours;
  if (!name.empty()) {
    auto it = by_name_.find(name);
    if (it != by_name_.end()) {
      Sem &s = sems_.at(it->second);
      // Opening keeps the semaphore alive for the opener: it counts as one
      // of the opener's, so no task keeps others' leftovers past its bound.
      if (!s.system && !s.users.count(by)) {
        if (charged_to(by) >= kMaxPerTask) return kTableFull;
        s.users.insert(by);
      }
      *id = it->second;
      return 1;
    }
  }
  if (sems_.size() >= kMaxSems) return kTableFull;
  if (charged_to(by) >= kMaxPerTask) return kTableFull;
  uint32_t n;
  do {
    n = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
  } while (n == 0 || sems_.count(n));
  Sem s;
  s.name = name;
  s.count = a;
  s.max = b;
  s.creator = by;
  if (!name.empty()) {
    s.users.insert(by);
    by_name_[name] = n;
  }
  sems_[n] = std::move(s);
  *id = n;
  return 0;
}

bool Sem_table::may_use(Sem const &s, Task_id by) const {
  if (!s.name.empty()) return true;
  return by != kNoTask && (by == s.creator || s.let_in.count(by));
}

int32_t Sem_table::grant(uint32_t id, Task_id task, Task_id by) {
  auto it = sems_.find(id);
  if (it == sems_.end()) return kNoSuchSem;
  Sem &s = it->second;
  if (!s.name.empty() || by == kNoTask || s.creator != by) return kNotYours;
  if (task < 0) return kBadArg;
  if (task != by) s.let_in.insert(task);
  return 0;
}

int32_t Sem_table::signal(uint32_t id, int32_t count, Task_id by, uint64_t now_ms) {
  auto it = sems_.find(id);
  if (it == sems_.end()) return kNoSuchSem;
  Sem &s = it->second;
  if (!may_use(s, by)) return kNotYours;
  if (count <= 0) return kBadArg;
  auto h = s.held.find(by);
  if (by == kNoTask || h == s.held.end() || count > h->second) return kNotYours;
  // A lock signalled twice must not let two holders in later.
  if (count > s.max - s.count) return kOverMax;
  s.count += count;
  h->second -= count;
  if (h->second == 0) {
    if (s.system) end_hold(s, by, now_ms);
    s.held.erase(h);
    s.held_since.erase(by);
    s.request_ended.erase(by);
    s.in_flight.erase(by);
  }
  return 0;
}

bool Sem_table::others_wait(Sem const &s, Task_id holder, uint64_t now_ms) const {
  return std::any_of(s.queue.begin(), s.queue.end(), [&](Waiter const &w) {
    return w.task != holder && now_ms - w.asked_ms < kWaiterGoneMs;
  });
}

void Sem_table::take_back(Sem &s, Task_id holder, uint64_t now_ms) {
  auto h = s.held.find(holder);
  if (h == s.held.end()) return;
  int32_t room = s.max - s.count;
  s.count += h->second < room ? h->second : room;
  end_hold(s, holder, now_ms);
  s.held_since.erase(holder);
  s.request_ended.erase(holder);
  s.held.erase(h);
}

void Sem_table::take_back_overdue(Sem &s, Task_id waiter, uint64_t now_ms) {
  // Where file requests are known, a hold is bounded only while no request
  // of its holder is in flight (the normal world's give-up bounds that),
  // by the short bound from its take or its last request's end: the holder
  // reads each answer within it. The bound on a whole hold then applies at
  // the holder's next request (file_request_begin).
  uint32_t const bound = s.idle_ms ? s.idle_ms : s.hold_ms;
  if (bound == 0) return;
  std::vector<Task_id> overdue;
  for (auto const &h : s.held) {
    auto since = s.held_since.find(h.first);
    if (h.first == waiter || since == s.held_since.end() || s.in_flight.count(h.first)) continue;
    auto ended = s.request_ended.find(h.first);
    uint64_t held = ended == s.request_ended.end() ? held_for(s, h.first, now_ms) : now_ms - ended->second;
    if (held >= bound) overdue.push_back(h.first);
  }
  for (Task_id t : overdue) take_back(s, t, now_ms);
}

void Sem_table::begin_hold(Sem &s, Task_id holder, uint64_t now_ms) {
  auto a = s.accounts.find(holder);
  if (a == s.accounts.end()) return;
  uint64_t const worked_off = (now_ms - a->second.left_ms) * kWorkOffRate;
  if (a->second.held_ms > worked_off)
    a->second.held_ms -= worked_off;
  else
    s.accounts.erase(a);
}

void Sem_table::end_hold(Sem &s, Task_id holder, uint64_t now_ms) {
  auto since = s.held_since.find(holder);
  if (since == s.held_since.end()) return;
  // Only what it held while another task waited counts.
  uint64_t from = now_ms;
  for (Waiter const &w : s.queue)
    if (w.task != holder && now_ms - w.asked_ms < kWaiterGoneMs) from = std::min(from, w.since_ms);
  from = std::max(from, since->second);
  // Accounts worked off go (a task that gave back is no longer watched, so
  // its end may never be seen here).
  for (auto a = s.accounts.begin(); a != s.accounts.end();) {
    if (a->first != holder && (now_ms - a->second.left_ms) * kWorkOffRate >= a->second.held_ms)
      a = s.accounts.erase(a);
    else
      ++a;
  }
  Account &a = s.accounts[holder];
  // Past the longest bound it changes nothing: the task works off no more.
  a.held_ms = std::min<uint64_t>(a.held_ms + (now_ms - from), std::max(s.hold_ms, s.idle_ms));
  a.left_ms = now_ms;
}

uint64_t Sem_table::held_for(Sem const &s, Task_id holder, uint64_t now_ms) const {
  auto since = s.held_since.find(holder);
  if (since == s.held_since.end()) return 0;
  auto a = s.accounts.find(holder);
  return now_ms - since->second + (a == s.accounts.end() ? 0 : a->second.held_ms);
}

bool Sem_table::first_in_queue(Sem &s, Task_id by, uint64_t now_ms) {
  auto gone = [&](Waiter const &w) { return w.task != by && now_ms - w.asked_ms >= kWaiterGoneMs; };
  s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), gone), s.queue.end());
  auto me = std::find_if(s.queue.begin(), s.queue.end(), [by](Waiter const &w) { return w.task == by; });
  if (me == s.queue.end())
    me = s.queue.insert(s.queue.end(), Waiter{by, now_ms, now_ms});
  else
    me->asked_ms = now_ms;
  return me == s.queue.begin();
}

int32_t Sem_table::try_wait(uint32_t id, int32_t count, Task_id by, uint64_t now_ms) {
  auto it = sems_.find(id);
  if (it == sems_.end()) return kNoSuchSem;
  Sem &s = it->second;
  // Units taken by no task could never be given back.
  if (by == kNoTask || !may_use(s, by)) return kNotYours;
  ++s.attempts;
  if (count <= 0 || count > s.max) return kBadArg;
  // A task that gave the lock back and asks again queues behind those who
  // waited meanwhile: no give-back and retake keeps them waiting.
  // A holder asking for more takes no place in the queue (it would be
  // first again the moment it gives back).
  bool first = !s.system || (!s.held.count(by) && first_in_queue(s, by, now_ms));
  if (s.count < count) take_back_overdue(s, by, now_ms);
  if (s.count < count || !first) return kBusy;
  if (s.system) s.queue.pop_front();
  s.count -= count;
  if (!s.held.count(by)) {
    s.held_since[by] = now_ms;
    if (s.system) begin_hold(s, by, now_ms);
  }
  s.held[by] += count;
  return kTaken;
}

int32_t Sem_table::remove(uint32_t id, Task_id by) {
  auto it = sems_.find(id);
  if (it == sems_.end()) return kNoSuchSem;
  if (by == kNoTask || it->second.creator != by) return kNotYours;
  erase(it);
  return 0;
}

void Sem_table::erase(std::map<uint32_t, Sem>::iterator it) {
  if (!it->second.name.empty()) by_name_.erase(it->second.name);
  sems_.erase(it);
}

void Sem_table::release_task(Task_id t) {
  for (auto it = sems_.begin(); it != sems_.end();) {
    Sem &s = it->second;
    auto next = std::next(it);
    if (s.name.empty() && s.creator == t) {
      erase(it);
      it = next;
      continue;
    }
    auto h = s.held.find(t);
    if (h != s.held.end()) {
      int32_t room = s.max - s.count;
      s.count += h->second < room ? h->second : room;
      s.held.erase(h);
    }
    s.held_since.erase(t);
    s.accounts.erase(t);
    s.request_ended.erase(t);
    s.in_flight.erase(t);
    s.let_in.erase(t);
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [t](Waiter const &w) { return w.task == t; }),
                  s.queue.end());
    // No later task given the same number deletes a named one; it stays
    // while another task that made or opened it lives.
    if (s.creator == t) s.creator = kNoTask;
    if (!s.system && !s.name.empty() && s.users.erase(t) && s.users.empty())
      erase(it);
    it = next;
  }
}

bool Sem_table::involves(Task_id t) const {
  for (auto const &entry : sems_) {
    Sem const &s = entry.second;
    if (s.held.count(t) || s.let_in.count(t) || s.creator == t || s.users.count(t)) return true;
  }
  return false;
}

bool Sem_table::may_hold(uint32_t id, Task_id by) const {
  auto it = sems_.find(id);
  return it != sems_.end() && it->second.system && by != kNoTask && !it->second.held.count(by);
}

uint32_t Sem_table::attempts(uint32_t id) const {
  auto it = sems_.find(id);
  return it == sems_.end() ? 0 : it->second.attempts;
}

}  // namespace tzsem

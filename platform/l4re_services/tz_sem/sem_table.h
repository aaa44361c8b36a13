// The counting semaphores the TZ_sem service keeps for all tasks, who may
// use each, which task holds the units taken from each, and in which order
// the tasks that wait for the service's own lock are served.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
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
  kNotYours = -1,   // a signal of units the task does not hold, a delete by another task,
                    // any use of a private semaphore by a task not let in, a wait or a
                    // create from no task
};

// The task a request came from (its process id); kNoTask when not known.
using Task_id = int64_t;
constexpr Task_id kNoTask = -1;

class Sem_table {
 public:
  // Room for 64 tasks that each made all they may: the TAs of a device
  // make one each (their buffer's lock) and the services only use the
  // file lock, which costs nobody anything.
  static constexpr size_t kMaxSems = 4096;
  // Semaphores one task may have made or opened and not deleted: no task
  // fills the table for the others.
  static constexpr size_t kMaxPerTask = 64;
  // A waiter for the service's own lock that has not asked again for this
  // long has given up (or ended): it loses its place in the queue.
  static constexpr uint64_t kWaiterGoneMs = 1000;

  // The service's own named semaphore (count a, at most b): every task
  // opens it by name at no cost, none made it first with another count,
  // none deletes it. Its waiters are served in the order they first asked;
  // a task that gives its units back while others wait asks again behind
  // them. A task keeps its units at most hold_ms (0: no bound) while
  // another task waits for them, counted across its give-backs and
  // retakes: what it held while others waited stays on its account until
  // it has let the lock alone for half as long, so a task that gives back
  // and retakes at once starts its next hold with its earlier ones counted.
  void add_system(std::string const &name, int32_t a, int32_t b, uint32_t hold_ms);
  // From now on the file requests in flight are known (the gate reports
  // each, file_request_begin and _end), and the service's own lock of that
  // name is held for them: a holder with a request in flight keeps its
  // unit, one without keeps it at most idle_ms (non-zero) while another
  // task waits, in place of the hold bound.
  void watch_file_requests(std::string const &name, uint32_t idle_ms);
  // The gate is about to carry out a file request of the task: kTaken when
  // the task holds the file lock (its request is in flight until
  // file_request_end), kBusy when it does not (the request must not touch
  // the page another task may fill) or when its hold has passed the bound
  // on a whole hold while another task waits (the lock goes back: requests
  // back to back keep nobody waiting for ever), kNoSuchSem when no requests
  // are watched.
  int32_t file_request_begin(Task_id task, uint64_t now_ms);
  // The request ended: the task's time without one counts from now_ms.
  void file_request_end(Task_id task, uint64_t now_ms);

  // Creates the semaphore (count a, at most b) for the task, which alone
  // may delete it, or opens the one of that name. An empty name makes a
  // private semaphore: no other task opens it, and only its creator and
  // the tasks it lets in (grant) use it. Each semaphore the task made or
  // opened counts toward its kMaxPerTask. Status 0 created, 1 opened,
  // kBadArg, kTableFull (also past kMaxPerTask for the task), kNotYours
  // from no task.
  int32_t create(std::string const &name, int32_t a, int32_t b, uint32_t *id, Task_id by);
  // The creator of a private semaphore lets task use it (until task ends).
  // 0, kNoSuchSem, kNotYours (not the creator's, or a named one), kBadArg.
  int32_t grant(uint32_t id, Task_id task, Task_id by);
  // Gives back count units the task holds: a task signals only units it
  // took (kNotYours otherwise), so no task can let a second holder in.
  // now_ms: the clock of try_wait, for what a hold of the service's own
  // lock leaves on the task's account.
  int32_t signal(uint32_t id, int32_t count, Task_id by, uint64_t now_ms);
  // Takes count units for the task, which then holds them until it signals
  // them back or ends. now_ms: a monotonic clock, for the hold bound and
  // the queue. kNotYours from no task: nobody could give the units back.
  int32_t try_wait(uint32_t id, int32_t count, Task_id by, uint64_t now_ms);
  // Only the task that created the semaphore deletes it (kNotYours).
  int32_t remove(uint32_t id, Task_id by);
  // The task has ended: every unit it still holds goes back (never past a
  // semaphore's maximum), it waits and is let in nowhere any more (its
  // number may come to another task), the private semaphores it made go,
  // and so does each named one no live task made or opened.
  void release_task(Task_id t);
  // Whether the table keeps anything for the task (units, semaphores it
  // made or opened, a grant): its end must then be seen.
  bool involves(Task_id t) const;
  // Whether a wait of the task that try_wait answered kBusy may be held
  // (its caller kept blocked in its call, a wait the service serves): only
  // for the service's own lock, whose waiters are served in turn, and
  // never for a task that holds units of it itself. Those units come back
  // only from the task, so its wait is its own time: answered at once, the
  // caller polls, and a task waiting for good on itself is seen to.
  bool may_hold(uint32_t id, Task_id by) const;
  // Wait attempts made on the semaphore so far (for tools and tests).
  uint32_t attempts(uint32_t id) const;
  // How many semaphores the table keeps (for tools and tests).
  size_t size() const { return sems_.size(); }

 private:
  struct Waiter {
    Task_id task;
    uint64_t asked_ms;  // its latest attempt
    uint64_t since_ms;  // its first attempt: it waits from then on
  };
  // What a task held of the service's own lock while others waited, not
  // yet worked off by letting the lock alone.
  struct Account {
    uint64_t held_ms = 0;
    uint64_t left_ms = 0;  // when it last gave the lock back (or lost it)
  };
  struct Sem {
    std::string name;  // empty: private
    int32_t count;
    int32_t max;
    uint32_t attempts = 0;
    Task_id creator;        // kNoTask: the service's own, or a named one whose maker ended
    bool system = false;    // the service's own: queued, bounded, never deleted
    uint32_t hold_ms = 0;   // the service's own: the hold bound (0: none)
    std::map<Task_id, int32_t> held;         // units taken and not given back, by task
    std::map<Task_id, uint64_t> held_since;  // when each holder took its first unit
    std::map<Task_id, Account> accounts;     // the service's own: earlier holds still counted
    std::map<Task_id, uint64_t> request_ended;  // the file lock: each holder's last request's end
    std::set<Task_id> let_in;                // private: besides the creator
    std::set<Task_id> users;                 // named: the live tasks that made or opened it
    std::deque<Waiter> queue;                // the service's own: waiters, first come first
    uint32_t idle_ms = 0;                    // the file lock: bound of a hold with no request
    std::set<Task_id> in_flight;             // the file lock: holders with a request in flight
  };
  // The lock whose holders' file requests are watched (0: none).
  uint32_t file_lock_ = 0;
  bool may_use(Sem const &s, Task_id by) const;
  // The units of holders past the bound go back (when another task waits).
  void take_back_overdue(Sem &s, Task_id waiter, uint64_t now_ms);
  // Whether a task other than holder waits for the service's own lock.
  bool others_wait(Sem const &s, Task_id holder, uint64_t now_ms) const;
  // Gives the holder's units back for it.
  void take_back(Sem &s, Task_id holder, uint64_t now_ms);
  // A hold of the service's own lock begins (the task's account is worked
  // off by the time it let the lock alone) or ends (what it held while
  // others waited goes on its account).
  void begin_hold(Sem &s, Task_id holder, uint64_t now_ms);
  void end_hold(Sem &s, Task_id holder, uint64_t now_ms);
  // How long the holder counts as holding: this hold and its account.
  uint64_t held_for(Sem const &s, Task_id holder, uint64_t now_ms) const;
  // Puts the task in the queue (or notes its new attempt) and drops the
  // waiters that stopped asking; whether it is first.
  bool first_in_queue(Sem &s, Task_id by, uint64_t now_ms);
  // The semaphores the task made or opened: what counts toward its bound.
  size_t charged_to(Task_id t) const;
  void erase(std::map<uint32_t, Sem>::iterator it);

  std::map<uint32_t, Sem> sems_;
  std::map<std::string, uint32_t> by_name_;
  uint32_t next_id_ = 1;
};

}  // namespace tzsem

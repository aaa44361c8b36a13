#include "own_time.h"

#include <l4/host/thread_times.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <tz_sem_protocol.h>

#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "loader_settings.h"
#include "ta_bridges.h"
#include "ta_liveness.h"

namespace ZtaLoader {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

uint64_t steady_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint64_t less_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// A TEE service's word on the task (words: the question; the task goes
// last): whether it serves a wait of the task now. No service to ask, or
// no answer, serves nothing.
bool service_says_served(char const *service, l4_umword_t const *words, unsigned n, pid_t task) {
  l4_cap_idx_t cap = l4re_env_get_cap(service);
  if (l4_is_invalid_cap(cap)) return false;
  l4_utcb_t *u = l4_utcb();
  for (unsigned i = 0; i < n; ++i) l4_utcb_mr_u(u)->mr[i] = words[i];
  l4_utcb_mr_u(u)->mr[n] = l4_umword_t(task);
  l4_msgtag_t t = l4_ipc_call(cap, u, l4_msgtag(0, n + 1, 0, 0), receive_within(close_timeout_ms()));
  return !t.has_error() && t.label() == 0 && t.words() >= 1 && l4_utcb_mr_u(u)->mr[0] == 1;
}

// The semaphore service: its turn for the file lock, or a file request in
// flight.
bool file_work_served(pid_t task) {
  l4_umword_t const op[] = {TZ_SEM_FILES_OP_WAITING};
  return service_says_served("TZ_sem_files", op, 1, task);
}

// The storage server: a call of the task it carries out now (a TA's file
// calls through its partitions wait there for the file lock and the normal
// world's file work).
bool storage_serves(pid_t task) { return service_says_served("sst_serving", nullptr, 0, task); }

std::mutex loader_calls_lock;
// The UUIDs of the TAs whose calls the loader serves now, once a call.
std::vector<TEE_UUID> &loader_calls() {
  static auto *v = new std::vector<TEE_UUID>;  // for the life of the program
  return *v;
}

bool in_loader_call(ZtaMgmt::qVzta const &ta) {
  std::lock_guard<std::mutex> l(loader_calls_lock);
  for (TEE_UUID const &u : loader_calls())
    if (memcmp(&u, &ta.uuid(), sizeof u) == 0) return true;
  return false;
}

struct Callee {
  ZtaMgmt::Instance_ref ta;
  bool told;
  Ta_entry entry;
};

// The TAs ta holds bridges to that are at work: running an entry point, or
// not answering (a stopped or hung TA is judged on its own time).
std::vector<Callee> callees_at_work(ZtaMgmt::qVzta const &ta) {
  std::vector<Callee> out;
  for (ZtaMgmt::Instance_ref &t : ZtaMgmt::bridge_targets(&ta)) {
    if (!t->serving()) continue;
    Callee c{std::move(t), false, {}};
    c.told = ask_entry(*c.ta.get(), &c.entry);
    if (!c.told || c.entry.running_ms > 0) out.push_back(std::move(c));
  }
  return out;
}

// Milliseconds of own time the entry point the TA runs now has used, from
// when the loader first saw it (a TA that does not answer counts as in one
// entry point); 0 and forgotten when it runs none.
uint64_t entry_own_ms(ZtaMgmt::qVzta &ta, bool told, Ta_entry const &e, uint64_t own) {
  ZtaMgmt::Own_clock &c = ta.own_clock();
  std::lock_guard<std::mutex> l(c.m);
  if (told && e.running_ms == 0) {
    c.entry_seen = false;
    return 0;
  }
  uint32_t take = told ? e.take : 0;
  if (!c.entry_seen || c.entry_take != take) {
    c.entry_seen = true;
    c.entry_take = take;
    c.own_at_entry_ns = own * kNsPerMs;
  }
  return less_or_zero(own * kNsPerMs, c.own_at_entry_ns) / kNsPerMs;
}

// Past the bound, the close bound: a TA answering at its bound is not
// stuck.
uint64_t overrun_at(uint32_t bound_ms) { return uint64_t(bound_ms) + close_timeout_ms(); }

uint64_t own_ms_judging(ZtaMgmt::qVzta &ta, bool baseline);

// The TAs found at work while a TA waits on them: each is judged on the
// entry point it runs, with the call bound as any entry point the loader
// did not send, until it runs none, on one thread for all of them. The
// TA that waited may have given up meanwhile: its callee is judged still.
class Follower {
 public:
  static Follower &one() {
    static auto *f = new Follower;  // for the life of the program
    return *f;
  }
  // Those of callees not followed yet are moved in; the rest stay.
  void follow(std::vector<Callee> &callees) {
    std::lock_guard<std::mutex> l(m_);
    add_new(callees);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }

 private:
  void run() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFollowLookMs));
      std::vector<Callee> now;
      {
        std::lock_guard<std::mutex> l(m_);
        now.swap(followed_);
      }
      std::vector<Callee> keep;
      for (Callee &c : now)
        if (still_at_work(c)) keep.push_back(std::move(c));
      // References go outside the lock: the last one stops its TA.
      now.clear();
      std::lock_guard<std::mutex> l(m_);
      add_new(keep);
    }
  }
  // Under m_.
  void add_new(std::vector<Callee> &callees) {
    for (Callee &c : callees) {
      bool known = false;
      for (Callee const &k : followed_) known = known || k.ta.get() == c.ta.get();
      if (!known) followed_.push_back(std::move(c));
    }
  }
  // Judges c; false once it runs no entry point, has ended or is ended.
  static bool still_at_work(Callee &c) {
    if (!c.ta->serving()) return false;
    uint64_t own = own_ms(*c.ta.get());
    c.told = ask_entry(*c.ta.get(), &c.entry);
    if (c.told && c.entry.running_ms == 0) {
      entry_own_ms(*c.ta.get(), true, c.entry, own);
      return false;
    }
    uint32_t call = call_timeout_ms();
    if (call && entry_own_ms(*c.ta.get(), c.told, c.entry, own) >= overrun_at(call)) {
      c.ta->end();
      return false;
    }
    return true;
  }
  static constexpr uint32_t kFollowLookMs = 200;
  std::mutex m_;
  std::vector<Callee> followed_;
  bool started_ = false;
};

// A baseline look only takes the kernel's counts.
uint64_t own_ms_judging(ZtaMgmt::qVzta &ta, bool baseline) {
  ZtaMgmt::Own_clock &c = ta.own_clock();
  L4Re::Host::Thread_times t{};
  uint64_t blocked = 0;
  {
    std::lock_guard<std::mutex> l(c.m);
    uint64_t now = steady_ns();
    // A task that has ended spends nothing more.
    if (!L4Re::Host::main_thread_times(ta.task_id(), &t)) return c.own_ns / kNsPerMs;
    if (c.started) {
      uint64_t ran = less_or_zero(t.ran_ns, c.ran_ns);
      uint64_t queued = less_or_zero(t.queued_ns, c.queued_ns);
      blocked = less_or_zero(now - c.wall_ns, ran + queued);
      c.own_ns += ran;
    }
    c.started = true;
    c.wall_ns = now;
    c.ran_ns = t.ran_ns;
    c.queued_ns = t.queued_ns;
  }
  // Blocked: the time is the TA's unless a wait the TEE serves holds it
  // (asked outside the clock's lock: these are calls that may take a while).
  if (!baseline && blocked > 0 && !in_loader_call(ta) && !file_work_served(ta.task_id()) &&
      !storage_serves(ta.task_id())) {
    std::vector<Callee> callees = callees_at_work(ta);
    if (callees.empty()) {
      std::lock_guard<std::mutex> l(c.m);
      c.own_ns += blocked;
    } else {
      Follower::one().follow(callees);
    }
  }
  std::lock_guard<std::mutex> l(c.m);
  return c.own_ns / kNsPerMs;
}

}  // namespace

Loader_call::Loader_call(TEE_UUID const &ta) : ta_(ta) {
  std::lock_guard<std::mutex> l(loader_calls_lock);
  loader_calls().push_back(ta);
}

Loader_call::~Loader_call() {
  std::lock_guard<std::mutex> l(loader_calls_lock);
  std::vector<TEE_UUID> &v = loader_calls();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (memcmp(&*it, &ta_, sizeof ta_) == 0) {
      v.erase(it);
      return;
    }
}

uint64_t own_ms(ZtaMgmt::qVzta &ta) { return own_ms_judging(ta, false); }

// What the TA did before the request was sent is no part of it: the
// first look only takes the counts, and asks nobody.
Request_judge::Request_judge(ZtaMgmt::qVzta &ta, uint32_t bound_ms, uint32_t ticket)
    : ta_(ta), bound_(bound_ms), ticket_(ticket), call_ms_(call_timeout_ms()),
      posted_own_(own_ms_judging(ta, true)) {}

bool Request_judge::stuck() {
  uint64_t own = own_ms(ta_);
  uint64_t since_sent = less_or_zero(own, posted_own_);
  if (call_ms_ && since_sent >= 2 * uint64_t(call_ms_) + overrun_at(bound_)) return true;
  Ta_entry e{};
  bool told = ask_entry(ta_, &e);
  if (told && e.loader_ticket == ticket_) {
    // Taken: the entry point it runs, if any, is this request's.
    return e.running_ms > 0 && entry_own_ms(ta_, true, e, own) >= overrun_at(bound_);
  }
  if (!told || e.running_ms == 0) {
    entry_own_ms(ta_, told, e, own);
    return since_sent >= overrun_at(bound_);
  }
  // Waiting behind another caller's entry point, judged on that.
  return call_ms_ && entry_own_ms(ta_, true, e, own) >= overrun_at(call_ms_);
}

}  // namespace ZtaLoader

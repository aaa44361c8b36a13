#include "own_time.h"

#include <l4/host/call_partner.h>
#include <l4/host/process_record.h>
#include <l4/host/thread_times.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "loader_log.h"
#include "loader_settings.h"
#include "ta_bridges.h"
#include "ta_liveness.h"
#include "zta_uuid_text.h"

namespace ZtaLoader {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

uint64_t steady_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint64_t less_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

std::mutex at_work_lock;
// The reply channels of the calls the loader starts or stops a TA for now.
std::vector<uint64_t> &at_work() {
  static auto *v = new std::vector<uint64_t>;  // for the life of the program
  return *v;
}

// Whether the loader starts or stops a TA now for the call it holds under
// this name.
bool working_for(uint64_t channel) {
  std::lock_guard<std::mutex> l(at_work_lock);
  for (uint64_t c : at_work())
    if (c == channel) return true;
  return false;
}

// The parent of a task, as the kernel has it; -1 when it is gone.
pid_t parent_of(pid_t task) {
  L4Re::Host::Process_record r{};
  return L4Re::Host::process_record(task, &r) ? r.parent : -1;
}

// A TEE service: a task the loader's starter or the loader started that is
// no TA (a TA's own children are none).
bool is_service(pid_t task) {
  pid_t p = parent_of(task);
  return p > 0 && (p == getppid() || p == getpid());
}

// kOwnLock: blocked on a lock of its own threads, own time as far as they
// spend it.
enum class Whose { kOwn, kOwnLock, kServed, kNobody };

// Whose time a main thread spends in a wait of its own, or running: own
// when blocked on nothing another task holds (own_time.h).
Whose of_main_thread(L4Re::Host::Main_thread_wait w) {
  using W = L4Re::Host::Main_thread_wait;
  if (w == W::kPrivateLock) return Whose::kOwnLock;
  bool own = w == W::kNone || w == W::kStopped || w == W::kSleep || w == W::kOpenWait;
  return own ? Whose::kOwn : Whose::kNobody;
}

// Whose time the TA's main thread spends now (own_time.h), following the
// chain of TAs holding each other's calls; *end: the TA the chain ends in,
// judged on its own entry points.
Whose whose_time(pid_t task, ZtaMgmt::Instance_ref *end) {
  end->reset();
  std::vector<pid_t> chain{task};
  for (;;) {
    L4Re::Host::Call_partner p{};
    L4Re::Host::Main_thread_wait w = L4Re::Host::main_thread_wait(chain.back(), &p);
    bool first = chain.size() == 1;
    // A callee that holds the call is judged on its own, whatever it does.
    if (w != L4Re::Host::Main_thread_wait::kHeldCall)
      return !first ? Whose::kServed : of_main_thread(w);
    // A call its own task holds, or a chain back to it.
    if (p.server == task) return Whose::kOwn;
    // A cycle of its callees: they are judged on their own.
    for (pid_t t : chain)
      if (t == p.server) return Whose::kServed;
    ZtaMgmt::Instance_ref next = ZtaMgmt::Instances::find_task(p.server);
    if (!next) {
      if (!first) return Whose::kServed;
      if (p.server == getpid()) return working_for(p.channel) ? Whose::kServed : Whose::kOwn;
      return is_service(p.server) ? Whose::kServed : Whose::kNobody;
    }
    chain.push_back(p.server);
    *end = std::move(next);
  }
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

// The kernel adds a wait for a processor to its count only when the wait
// ends: a look during one takes its first part for blocked time, and the
// next interval shows more time ran and queued than passed. That surplus
// was never the TA's own; it is given back from the blocked time charged
// since the TA was last found spending other time (under c.m).
uint64_t late_queued_ns(ZtaMgmt::Own_clock &c, uint64_t ran_and_queued, uint64_t passed) {
  uint64_t back = std::min(less_or_zero(ran_and_queued, passed), c.charged_ns);
  c.charged_ns -= back;
  return back;
}

// What the task's other threads ran between two looks; a thread that
// ended meanwhile is left out, one made meanwhile counts whole.
uint64_t others_ran_ns(std::vector<L4Re::Host::Other_thread> const &before,
                       std::vector<L4Re::Host::Other_thread> const &now) {
  uint64_t ran = 0;
  for (L4Re::Host::Other_thread const &t : now) {
    uint64_t then = 0;
    for (L4Re::Host::Other_thread const &b : before)
      if (b.tid == t.tid) then = b.ran_ns;
    ran += less_or_zero(t.ran_ns, then);
  }
  return ran;
}

// The TAs a chain of held calls was found to end in: each is judged on
// the entry point it runs, with the call bound as any entry point the
// loader did not send, until it runs none. On one thread for all of them.
// The TA that waited may have given up meanwhile: its callee is judged
// still.
class Follower {
 public:
  static Follower &one() {
    static auto *f = new Follower;  // for the life of the program
    return *f;
  }
  // Each TA is followed once at a time.
  void follow(ZtaMgmt::qVzta const &ta) {
    std::lock_guard<std::mutex> l(m_);
    Callee c{&ta, ta.task_id()};
    for (Callee const &k : followed_)
      if (k.ta == c.ta && k.task == c.task) return;
    followed_.push_back(c);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }

 private:
  // A followed TA is held only while it is looked at: between two looks
  // its sessions' last close is its stop, as if nobody followed it.
  struct Callee {
    ZtaMgmt::qVzta const *ta;  // only compared, never reached through
    pid_t task;
  };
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
        if (still_at_work(c)) keep.push_back(c);
      std::lock_guard<std::mutex> l(m_);
      for (Callee &c : keep) {
        bool known = false;
        for (Callee const &k : followed_) known = known || (k.ta == c.ta && k.task == c.task);
        if (!known) followed_.push_back(c);
      }
    }
  }
  // Judges c; false once it runs no entry point, has ended or is ended.
  // Not under m_: the reference the look takes is dropped here, and when
  // its sessions closed meanwhile that is the TA's stop.
  static bool still_at_work(Callee &c) {
    // Gone, no longer serving, or its task's number now another TA's.
    ZtaMgmt::Instance_ref ta = ZtaMgmt::Instances::find_task(c.task);
    if (!ta || ta.get() != c.ta) return false;
    // Its sessions closed as the look took it: the stop is due now.
    if (ta.sole()) return false;
    uint64_t own = own_ms(*ta.get());
    Ta_entry e{};
    bool told = ask_entry(*ta.get(), &e);
    // A TA that does not answer counts as in one entry point.
    uint64_t in_entry = entry_own_ms(*ta.get(), told, e, own);
    if (told && e.running_ms == 0) return false;
    uint32_t call = call_timeout_ms();
    if (call && in_entry >= overrun_at(call)) {
      end_ta(*ta.get());
      return false;
    }
    return true;
  }
  static constexpr uint32_t kFollowLookMs = 200;
  std::mutex m_;
  std::vector<Callee> followed_;
  bool started_ = false;
};

// Whether a wait charged to nobody has now lasted past the bound a TA
// spending its own time would have been ended at (the call bound and the
// close bound), not named yet: such a TA is never ended, and an operator
// whose client waits on it finds it in the log once a wait (under c.m).
bool due_to_name(ZtaMgmt::Own_clock &c, bool nobody, uint64_t now) {
  if (!nobody) {
    c.nobody_since_ns = 0;
    c.nobody_named = false;
    return false;
  }
  if (c.nobody_since_ns == 0) c.nobody_since_ns = now;
  uint32_t call = call_timeout_ms();
  if (c.nobody_named || call == 0 || now - c.nobody_since_ns < overrun_at(call) * kNsPerMs) return false;
  c.nobody_named = true;
  return true;
}

void name_waiting_for_nobody(TEE_UUID const &uuid) {
  char text[ZTA_UUID_TEXT_LEN + 1];
  zta_uuid_text(uuid, text);
  qv_pf_log_msg(ZTA_LOG_WARN, "ZTA[%s] waits past its bound on what no task answers for: not ended\n", text);
}

// A baseline look starts the count and follows nobody.
uint64_t own_ms_judging(pid_t task, TEE_UUID const &uuid, ZtaMgmt::Own_clock &c, bool baseline) {
  // Asked before the counts are taken: the answer is for the interval's end.
  ZtaMgmt::Instance_ref end;
  Whose whose = whose_time(task, &end);
  bool lock_now = whose == Whose::kOwnLock;
  bool own_now = whose == Whose::kOwn || lock_now;
  std::vector<L4Re::Host::Other_thread> others;
  bool others_ready = false;
  if (lock_now) L4Re::Host::other_threads(task, &others, &others_ready);
  uint64_t own;
  bool name = false;
  {
    std::lock_guard<std::mutex> l(c.m);
    uint64_t now = steady_ns();
    name = due_to_name(c, whose == Whose::kNobody, now);
    L4Re::Host::Thread_times t{};
    // A task that has ended spends nothing more.
    if (!L4Re::Host::main_thread_times(task, &t)) return c.own_ns / kNsPerMs;
    if (c.started) {
      uint64_t ran = less_or_zero(t.ran_ns, c.ran_ns);
      uint64_t queued = less_or_zero(t.queued_ns, c.queued_ns);
      c.own_ns += ran;
      c.own_ns -= late_queued_ns(c, ran + queued, now - c.wall_ns);
      // Blocked: own time only when found so at both ends.
      if (!baseline && own_now && c.own) {
        uint64_t blocked = less_or_zero(now - c.wall_ns, ran + queued);
        // A lock of its own threads is held up as long as they are: while
        // one of them waits for a processor (a thread just made, on a busy
        // machine), only what they ran is the TA's.
        if (lock_now && c.lock && (others_ready || c.others_ready))
          blocked = std::min(blocked, others_ran_ns(c.others, others));
        c.own_ns += blocked;
        c.charged_ns += blocked;
      } else {
        c.charged_ns = 0;
      }
    }
    c.started = true;
    c.wall_ns = now;
    c.ran_ns = t.ran_ns;
    c.queued_ns = t.queued_ns;
    c.own = own_now;
    c.lock = lock_now;
    c.others_ready = others_ready;
    c.others = std::move(others);
    own = c.own_ns / kNsPerMs;
  }
  if (!baseline && whose == Whose::kServed && end) Follower::one().follow(*end.get());
  if (name) name_waiting_for_nobody(uuid);
  return own;
}

uint64_t own_ms_judging(ZtaMgmt::qVzta &ta, bool baseline) {
  return own_ms_judging(ta.task_id(), ta.uuid(), ta.own_clock(), baseline);
}

}  // namespace

Loader_work::Loader_work() : channel_(L4Re::Host::caller_channel()) {
  std::lock_guard<std::mutex> l(at_work_lock);
  at_work().push_back(channel_);
}

Loader_work::~Loader_work() {
  std::lock_guard<std::mutex> l(at_work_lock);
  std::vector<uint64_t> &v = at_work();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (*it == channel_) {
      v.erase(it);
      return;
    }
}

uint64_t own_ms(ZtaMgmt::qVzta &ta) { return own_ms_judging(ta, false); }

uint64_t own_ms(ZtaMgmt::Ta_task &task, ZtaMgmt::Own_clock &clock) {
  return own_ms_judging(task.task_id(), task.config().uuid, clock, false);
}

void end_ta(ZtaMgmt::qVzta &ta) {
  ta.end();
  // Its sessions to other TAs are of no use any more, and two TAs ended
  // while each held a session to the other would keep each other.
  ZtaMgmt::drop_bridges_from(&ta);
}

// What the TA did before the request was sent is no part of it: the
// first look only takes the counts, and asks nobody.
Request_judge::Request_judge(ZtaMgmt::qVzta &ta, uint32_t bound_ms, uint32_t ticket)
    : ta_(ta), bound_(bound_ms), ticket_(ticket), call_ms_(call_timeout_ms()),
      posted_own_(own_ms_judging(ta, true)), idle_own_(posted_own_) {}

uint64_t Idle_own::look(uint64_t own, bool idle) {
  if (idle && idle_at_look_) idle_own_ += less_or_zero(own, own_at_look_);
  idle_at_look_ = idle;
  own_at_look_ = own;
  return idle_own_;
}

bool Request_judge::stuck() {
  uint64_t own = own_ms(ta_);
  uint64_t since_sent = less_or_zero(own, posted_own_);
  if (call_ms_ && since_sent >= 2 * uint64_t(call_ms_) + overrun_at(bound_)) return true;
  Ta_entry e{};
  bool told = ask_entry(ta_, &e);
  bool idle = !told || e.running_ms == 0;
  uint64_t idle_own = idle_own_.look(own, idle);
  if (told && e.loader_ticket == ticket_) {
    // Taken: the entry point it runs, if any, is this request's.
    return e.running_ms > 0 && entry_own_ms(ta_, true, e, own) >= overrun_at(bound_);
  }
  if (idle) {
    entry_own_ms(ta_, told, e, own);
    return idle_own >= overrun_at(bound_);
  }
  // Waiting behind another caller's entry point, judged on that.
  return call_ms_ && entry_own_ms(ta_, true, e, own) >= overrun_at(call_ms_);
}

}  // namespace ZtaLoader

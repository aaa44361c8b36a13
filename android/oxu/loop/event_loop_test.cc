// Decisions of the event loop that need no running daemon: the stale-worker
// kill, the scheduling choice, the boost request and the worker table.
#include <sched.h>

#include <gtest/gtest.h>

#include "event_loop.h"
#include "sched_policy.h"
#include "stale_worker.h"

namespace {

// DecideStale takes the daemon's pid and the clock as arguments, so fixed values make the ages
// below exact.
constexpr pid_t kSelf = 500;
constexpr int64_t kNow = 10000;

// Pins the age limit from both sides: with kNow at 10000, a start at 9640 is 360 seconds old and
// stays, while one at 9639 is 361 and goes. Only pids held by the pool may be signalled, so 777
// and kSelf lose just their dashboard entry.
TEST(StaleWorker, DecisionTable) {
  oxd_report_generator generator = {};
  WorkerPool pool;
  pool.Fill(0, 601, &generator);
  pool.Fill(1, 602, &generator);
  pool.Fill(2, 603, &generator);
  pool.Fill(3, 604, &generator);

  struct Case {
    const char* what;
    dashboard_worker_entry entry;  // start time, worker, exception, class
    bool release, kill_worker;
  };
  // Worker pids 0 and -1 must not reach kill(), where they address the caller's process group and
  // every process it may signal.
  const Case cases[] = {
      {"360 s old survives", {kNow - 360, 601, 700, 4}, false, false},
      {"361 s old is killed", {kNow - 361, 601, 700, 4}, true, true},
      {"class 8 counts", {kNow - 1000, 602, 701, 8}, true, true},
      {"a worker that has not named its class yet counts", {kNow - 1000, 603, 0, -1}, true, true},
      {"a native crash's worker counts", {kNow - 1000, 601, 700, 3}, true, true},
      {"class 0 counts", {kNow - 1000, 602, 700, 0}, true, true},
      {"a native crash's worker 360 s old survives", {kNow - 360, 603, 700, 3}, false, false},
      {"free entry (class -1, worker -1)", {0, -1, -1, -1}, false, false},
      {"worker pid 0", {kNow - 1000, 0, 700, 4}, false, false},
      {"worker no longer in the table: released, nobody signalled", {kNow - 1000, 777, 700, 4},
       true, false},
      {"worker pid is the daemon itself", {kNow - 1000, kSelf, 700, 4}, true, false},
  };
  for (const Case& c : cases) {
    StaleAction action = DecideStale(c.entry, kNow, pool, kSelf);
    EXPECT_EQ(action.release_entry, c.release) << c.what;
    EXPECT_EQ(action.kill_worker, c.kill_worker) << c.what;
  }
}

// In these cases SCHED_OTHER takes both a 3.18 kernel and a platform value other than qv9413. An
// empty platform string counts as such a value, but an absent one falls to SCHED_RR at priority
// 28, as does an empty version.
TEST(SchedPolicy, PlatformAndKernelTable) {
  struct Case {
    std::optional<std::string> platform;
    const char* version;
    int policy;
    int priority;
    bool nice_max;
  };
  const Case cases[] = {
      {std::string("qv6789"), "Linux version 3.18.71 (b@h) #1 SMP", SCHED_OTHER, 0, true},
      {std::string("qv6789"), "Linux version 4.19.127 (b@h) #1 SMP", SCHED_RR, 28, false},
      {std::string("qv9413"), "Linux version 3.18.71 (b@h) #1 SMP", SCHED_RR, 28, false},
      {std::string("qv9413"), "Linux version 5.10.0", SCHED_RR, 28, false},
      {std::nullopt, "Linux version 3.18.71", SCHED_RR, 28, false},
      {std::string(""), "Linux version 3.18.71", SCHED_OTHER, 0, true},
      {std::string("qv6789"), "", SCHED_RR, 28, false},
  };
  for (const Case& c : cases) {
    SchedChoice choice = ChooseSchedPolicy(c.platform, c.version);
    std::string what = c.platform.value_or("<none>") + " / " + c.version;
    EXPECT_EQ(choice.policy, c.policy) << what;
    EXPECT_EQ(choice.priority, c.priority) << what;
    EXPECT_EQ(choice.nice_max, c.nice_max) << what;
  }
}

// Only a count of exactly two gets "6 2"; a single processor gets "6 4" just as eight do.
TEST(BoostNode, RequestByProcessorCount) {
  EXPECT_STREQ(BoostRequest(2), "6 2");
  for (long n : {1L, 3L, 4L, 8L}) EXPECT_STREQ(BoostRequest(n), "6 4") << n;
}

TEST(WorkerPool, SlotsFillAndReleaseTogether) {
  oxd_report_generator a = {}, b = {};
  WorkerPool pool;
  EXPECT_EQ(pool.FirstFree(), 0);
  pool.Fill(0, 11, &a);
  pool.Fill(1, 12, &b);
  EXPECT_EQ(pool.BusyCount(), 2);
  EXPECT_EQ(pool.FirstFree(), 2);
  EXPECT_EQ(pool.Release(11), &a);
  EXPECT_EQ(pool.Release(11), nullptr);  // already free
  // A free slot has pid 0, so a plain comparison would match one here.
  EXPECT_EQ(pool.Release(0), nullptr);   // 0 never names a slot
  // Slots 2 and 3 are free as well; the lowest index wins.
  EXPECT_EQ(pool.FirstFree(), 0);
  EXPECT_TRUE(pool.Holds(12));
  EXPECT_FALSE(pool.Holds(11));
  // Slot 1 still holds 12, so this fills slots 0, 2 and 3 with pids 20, 22 and 23.
  for (int i = 0; i < WorkerPool::kSlots; ++i) {
    if (pool.slot(i).pid == 0) pool.Fill(i, 20 + i, &a);
  }
  EXPECT_TRUE(pool.Full());
  EXPECT_EQ(pool.FirstFree(), -1);
}

}  // namespace

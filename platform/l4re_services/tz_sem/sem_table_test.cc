// The semaphore table on a clock the test moves: the order in which the
// file lock's waiters are served, its hold bound across give-backs and
// retakes, a task whose unit was taken back waiting again, grants and
// semaphores that end with their task, and what a message from no task
// may do.
#include "sem_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tzsem::kBusy;
using tzsem::kNotYours;
using tzsem::kTableFull;
using tzsem::kTaken;
using tzsem::Sem_table;
using tzsem::Task_id;

constexpr uint32_t kBound = 1000;
constexpr uint64_t kPoll = 10;  // how often the client library asks again

class SemTable : public ::testing::Test {
 protected:
  // The file lock with its bound on a hold, and when idle is not 0 with
  // file requests watched and that short bound on a holder without one.
  explicit SemTable(uint32_t bound = kBound, uint32_t idle = 0) {
    table_.add_system("TZ_vfs", 1, 1, bound);
    if (idle != 0) table_.watch_file_requests("TZ_vfs", idle);
    EXPECT_EQ(table_.create("TZ_vfs", 1, 1, &vfs_, 7), 1);
  }
  int32_t take(Task_id t, uint64_t now) { return table_.try_wait(vfs_, 1, t, now); }
  int32_t give(Task_id t, uint64_t now) { return table_.signal(vfs_, 1, t, now); }

  Sem_table table_;
  uint32_t vfs_ = 0;
};

// Waiters are served in the order they came, not by who asks first once
// the unit is free; a holder's own asking takes no place before them.
TEST_F(SemTable, FileLockWaitersAreServedInTheOrderTheyCame) {
  ASSERT_EQ(take(1, 0), kTaken);
  EXPECT_EQ(take(1, 5), kBusy);  // another thread of the holder asks too
  EXPECT_EQ(take(2, 10), kBusy);
  EXPECT_EQ(take(3, 20), kBusy);
  ASSERT_EQ(give(1, 22), 0);
  EXPECT_EQ(take(3, 25), kBusy) << "the later waiter went first";
  EXPECT_EQ(take(1, 26), kBusy) << "the holder that gave it back took it again first";
  EXPECT_EQ(take(2, 30), kTaken);
  ASSERT_EQ(give(2, 30), 0);
  EXPECT_EQ(take(1, 31), kBusy);
  EXPECT_EQ(take(3, 32), kTaken);
  ASSERT_EQ(give(3, 32), 0);
  EXPECT_EQ(take(1, 33), kTaken);
}

// A holder that gives the unit back just under the bound and takes it
// again at once, every time before the waiter asks: the waiter is still
// served within the bound of its first attempt.
TEST_F(SemTable, GivingBackAndRetakingKeepsNoWaiterPastTheBound) {
  struct Case {
    char const *what;
    uint64_t hold;  // how long the hostile task keeps each hold
  } const cases[] = {
      {"just under the bound", kBound - 1},
      {"a tenth of the bound", kBound / 10},
      {"a poll's time", kPoll},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Sem_table table;
    table.add_system("TZ_vfs", 1, 1, kBound);
    uint32_t id = 0;
    ASSERT_EQ(table.create("TZ_vfs", 1, 1, &id, 1), 1);
    ASSERT_EQ(table.try_wait(id, 1, 1, 0), kTaken);
    bool holding = true;
    uint64_t since = 0, next_swap = c.hold;
    uint64_t served = 0;
    for (uint64_t now = 5; now < 20 * kBound && !served; now += kPoll) {
      // The hostile task gives back what it holds and asks again at once.
      while (next_swap <= now) {
        if (holding) holding = table.signal(id, 1, 1, next_swap) != 0;
        holding = table.try_wait(id, 1, 1, next_swap) == kTaken;
        next_swap += c.hold;
      }
      if (table.try_wait(id, 1, 2, now) == kTaken) served = now;
      if (!since) since = now;
    }
    ASSERT_NE(served, 0u) << "the waiter was never served";
    EXPECT_LE(served - since, kBound + kPoll);
  }
}

// The bound itself: a unit held continuously goes to the waiter at the
// bound, not before and not later.
TEST_F(SemTable, AUnitHeldPastTheBoundGoesToTheWaiterAtTheBound) {
  ASSERT_EQ(take(1, 0), kTaken);
  EXPECT_EQ(take(2, kBound - 1), kBusy);
  EXPECT_EQ(take(2, kBound), kTaken);
  EXPECT_EQ(give(1, kBound), kNotYours) << "the late give-back of the unit taken back";
  // Nobody else waits: a holder may keep it as long as it likes.
  EXPECT_EQ(take(3, kBound + 1), kBusy);
  ASSERT_EQ(give(2, kBound + 1), 0);
  EXPECT_EQ(take(3, kBound + 2), kTaken);
}

// A task whose unit was taken back waits for it again like any waiter:
// behind those who waited meanwhile, and with its turn at once when nobody
// else waits (it is not barred, its wait is served as any other).
TEST_F(SemTable, ATaskWhoseUnitWasTakenBackWaitsLikeAnyWaiter) {
  ASSERT_EQ(take(1, 0), kTaken);
  ASSERT_EQ(take(2, kBound), kTaken);
  EXPECT_EQ(take(3, kBound + 1), kBusy);
  ASSERT_EQ(give(2, kBound + 1), 0);
  EXPECT_EQ(take(1, kBound + 2), kBusy) << "the task taken from went ahead of a waiter";
  EXPECT_EQ(take(3, kBound + 3), kTaken);
  ASSERT_EQ(give(3, kBound + 3), 0);
  EXPECT_EQ(take(1, kBound + 4), kTaken) << "the task taken from had no turn while nobody else waited";
}

// A wait the service may hold (its caller blocked in its call, time the
// TEE serves) is only one for the file lock while another task holds it:
// a task that holds the lock itself, asking again from the same thread or
// another, is answered at once (it waits on itself, its own time), as is
// any wait for a semaphore that is not the service's own.
TEST_F(SemTable, OnlyAWaitForTheFileLockAnotherTaskHoldsIsHeld) {
  uint32_t own = 0;
  ASSERT_EQ(table_.create("", 0, 1, &own, 1), 0);
  uint32_t named = 0;
  ASSERT_EQ(table_.create("named", 0, 1, &named, 1), 0);
  ASSERT_EQ(table_.create("named", 0, 1, &named, 2), 1);
  ASSERT_EQ(take(1, 0), kTaken);
  struct Case {
    char const *what;
    uint32_t id;
    Task_id by;
    bool held;
  } const cases[] = {
      {"the holder asks for the file lock again", vfs_, 1, false},
      {"another task waits for the file lock", vfs_, 2, true},
      {"a task waits on a private semaphore of its own", own, 1, false},
      {"a task waits on a named semaphore another made", named, 2, false},
      {"a message from no task", vfs_, tzsem::kNoTask, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(table_.try_wait(c.id, 1, c.by, 5), kTaken);
    EXPECT_EQ(table_.may_hold(c.id, c.by), c.held);
  }
  // Once the holder gives back and waits behind the one that waited, its
  // wait is a wait on another task: held.
  ASSERT_EQ(give(1, 10), 0);
  ASSERT_EQ(take(2, 10), kTaken);
  EXPECT_EQ(take(1, 11), kBusy);
  EXPECT_TRUE(table_.may_hold(vfs_, 1));
  EXPECT_FALSE(table_.may_hold(vfs_, 2)) << "the new holder waits on itself";
  // A holder whose unit was taken back at the bound waits on the new holder.
  EXPECT_EQ(take(1, 10 + kBound), kTaken);
  EXPECT_TRUE(table_.may_hold(vfs_, 2));
}

// A waiter that gave up (or ended) keeps nobody waiting behind it for long,
// and one seen to end at once.
TEST_F(SemTable, AWaiterThatLeftHoldsUpNoOne) {
  ASSERT_EQ(take(1, 0), kTaken);
  EXPECT_EQ(take(2, 10), kBusy);  // then stops asking
  EXPECT_EQ(take(3, 20), kBusy);
  ASSERT_EQ(give(1, 30), 0);
  uint64_t now = 30;
  while (take(3, now) != kTaken && now < 20 * kBound) now += kPoll;
  EXPECT_LT(now, 20 * kBound) << "the waiter that left kept the unit from the next";
  ASSERT_EQ(give(3, now), 0);

  ASSERT_EQ(take(1, now), kTaken);
  EXPECT_EQ(take(4, now + 1), kBusy);
  EXPECT_EQ(take(5, now + 2), kBusy);
  ASSERT_EQ(give(1, now + 2), 0);
  table_.release_task(4);
  EXPECT_EQ(take(5, now + 3), kTaken) << "the ended waiter kept its place";
}

// Waiters that keep asking through a long hold keep the places of their
// first attempt: a newcomer near the end of the hold is served after them,
// however long they have waited (the hold here is well past the time a
// waiter that stopped asking keeps its place).
TEST_F(SemTable, WaitersThatKeepAskingKeepTheirPlacesThroughALongHold) {
  constexpr uint32_t kLongHold = 10000;
  Sem_table t;
  t.add_system("TZ_vfs", 1, 1, kLongHold);
  uint32_t id = 0;
  ASSERT_EQ(t.create("TZ_vfs", 1, 1, &id, 7), 1);
  ASSERT_EQ(t.try_wait(id, 1, 1, 0), kTaken);
  struct Waiter {
    Task_id task;
    uint64_t first_ask;
  } const waiters[] = {{2, 10}, {3, 20}, {4, 9500}};
  std::vector<Task_id> served;
  bool holder_gave = false;
  for (uint64_t now = 10; served.size() < 3 && now < 3 * kLongHold; now += kPoll) {
    if (!holder_gave && now >= 9600) {
      ASSERT_EQ(t.signal(id, 1, 1, now), 0);
      holder_gave = true;
    }
    for (Waiter const &w : waiters) {
      if (now < w.first_ask || std::find(served.begin(), served.end(), w.task) != served.end()) continue;
      if (t.try_wait(id, 1, w.task, now) != kTaken) continue;
      served.push_back(w.task);
      ASSERT_EQ(t.signal(id, 1, w.task, now), 0);
    }
  }
  EXPECT_EQ(served, (std::vector<Task_id>{2, 3, 4})) << "served out of the order of the first attempts";
}

// Where the gate reports file requests, the file lock is held for them:
// the hold bound applies only to a holder with no request in flight, and
// is short; a request in flight is never cut; a task that does not hold
// the lock has no request carried out.
class FileLock : public SemTable {
 protected:
  static constexpr uint32_t kLongHold = 10000, kIdle = 200;
  FileLock() : SemTable(kLongHold, kIdle) {}
};

TEST_F(FileLock, AHolderWithNoRequestInFlightKeepsTheLockOnlyTheShortBound) {
  ASSERT_EQ(take(1, 0), kTaken);
  EXPECT_EQ(take(2, kIdle - 1), kBusy);
  EXPECT_EQ(take(2, kIdle), kTaken) << "the idle holder kept the lock past the short bound";
  EXPECT_EQ(table_.file_request_begin(1, kIdle), kBusy) << "a request of the holder the lock was taken from";
  EXPECT_EQ(give(1, kIdle), kNotYours);
  EXPECT_EQ(table_.file_request_begin(3, kIdle), kBusy) << "a request of a task that never held the lock";
  EXPECT_EQ(table_.file_request_begin(2, kIdle), kTaken);
  table_.file_request_end(2, kIdle + 5);
}

TEST_F(FileLock, ARequestInFlightIsNeverCutAndTheShortBoundRestartsAtItsEnd) {
  ASSERT_EQ(take(1, 0), kTaken);
  ASSERT_EQ(table_.file_request_begin(1, 0), kTaken);
  // The normal world takes its time: far past both bounds.
  EXPECT_EQ(take(2, kIdle), kBusy);
  EXPECT_EQ(take(2, 3 * kLongHold), kBusy) << "the lock was taken from a request in flight";
  table_.file_request_end(1, 3 * kLongHold);
  EXPECT_EQ(take(2, 3 * kLongHold + kIdle - 1), kBusy) << "the holder lost the lock before it read the answer";
  EXPECT_EQ(take(2, 3 * kLongHold + kIdle), kTaken);
}

// A holder whose requests come back to back is never idle, yet keeps the
// lock no longer than the bound on a whole hold while another task waits:
// its next request then gives the lock back (busy) instead of being
// carried out, and the waiter takes it.
TEST_F(FileLock, RequestsBackToBackKeepTheLockAtMostTheWholeHold) {
  ASSERT_EQ(take(1, 0), kTaken);
  uint64_t now = 0, served = 0;
  for (; now < 10 * kLongHold && !served; now += kPoll) {
    if (table_.file_request_begin(1, now) == kTaken) table_.file_request_end(1, now + 1);
    if (take(2, now + 2) == kTaken) served = now + 2;
  }
  ASSERT_NE(served, 0u) << "the waiter never got the lock from a holder making requests back to back";
  EXPECT_LE(served, kLongHold + 2 * kPoll) << "held past the bound on a whole hold";
  EXPECT_GE(served, kLongHold) << "taken back before the bound on a whole hold";
  EXPECT_EQ(table_.file_request_begin(1, served), kBusy) << "a request of the holder the lock went from";
}

// A holder that makes no request, keeps the lock just under the hold bound
// each time it gets it, gives it back and asks again at once: every other
// task's file call (take, request, give back) still waits at most the
// short bound (and the poll) for it.
TEST_F(FileLock, ACyclingHolderDelaysEachFileCallByAtMostTheShortBound) {
  uint64_t took = 0, asked = 0;
  bool holds = false, asking = false;
  std::vector<uint64_t> waits;
  for (uint64_t now = 0; waits.size() < 4 && now < 100 * kLongHold; now += kPoll) {
    if (holds && now - took >= kLongHold - kPoll) holds = give(1, now) != 0;
    if (!holds && take(1, now) == kTaken) {
      holds = true;
      took = now;
    }
    if (!asking) {
      asking = true;
      asked = now;
    }
    if (take(2, now) != kTaken) continue;
    holds = false;  // the one unit is the waiter's now
    ASSERT_EQ(table_.file_request_begin(2, now), kTaken);
    table_.file_request_end(2, now);
    ASSERT_EQ(give(2, now), 0);
    waits.push_back(now - asked);
    asking = false;
  }
  ASSERT_EQ(waits.size(), 4u) << "the file calls were not all served";
  for (uint64_t w : waits) EXPECT_LE(w, kIdle + kPoll) << "a file call waited past the short bound";
}

// A hog that takes the lock, keeps it just under a bound (with file
// requests back to back from its take on when busy), gives it back and
// asks again at once, every time before the other task asks; the other task makes file calls
// one after another (take, one request, give back). Returns the time the
// calls took, or 0 when they were not all served. Each tick the hog acts
// before the other task, which is the order that favours the hog.
uint64_t calls_beside_a_hog(Sem_table &table, uint32_t id, uint64_t hold, bool busy, unsigned calls) {
  Task_id const hog = 1, other = 2;
  bool holds = false;
  uint64_t took = 0;
  unsigned done = 0;
  for (uint64_t now = 0; now < 100 * hold + 100000; ++now) {
    if (holds && now - took >= hold) {
      table.signal(id, 1, hog, now);  // refused when the unit was taken back
      holds = false;
    }
    if (!holds && table.try_wait(id, 1, hog, now) == kTaken) {
      holds = true;
      took = now;
    }
    if (holds && busy && table.file_request_begin(hog, now) == kTaken) table.file_request_end(hog, now);
    if (table.try_wait(id, 1, other, now) != kTaken) continue;
    if (busy && table.file_request_begin(other, now) != kTaken) return 0;
    table.file_request_end(other, now);
    if (table.signal(id, 1, other, now) != 0) return 0;
    if (++done == calls) return now;
  }
  return 0;
}

// The bound on a hold counts across give-backs and retakes: a hog that
// gives the lock back just under a bound and retakes it at once keeps it
// for one bound while another task's file calls wait, not one bound for
// each of its calls (which the order of asking alone would give it).
TEST(SemTableHog, AHogThatRetakesAtOnceKeepsTheLockOneBoundNotOnePerCall) {
  constexpr uint32_t kLongHold = 10000, kIdle = 200;
  constexpr unsigned kCalls = 8;
  struct Case {
    char const *what;
    uint32_t idle;  // file requests watched with this short bound (0: none)
    uint64_t hold;
    bool busy;
  } const cases[] = {
      {"no requests watched, holds just under the bound", 0, kLongHold - 1, false},
      {"requests back to back, holds just under the whole hold", kIdle, kLongHold - 1, true},
      {"no request, holds just under the short bound", kIdle, kIdle - 1, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Sem_table table;
    table.add_system("TZ_vfs", 1, 1, kLongHold);
    if (c.idle) table.watch_file_requests("TZ_vfs", c.idle);
    uint32_t id = 0;
    ASSERT_EQ(table.create("TZ_vfs", 1, 1, &id, 7), 1);
    uint64_t took = calls_beside_a_hog(table, id, c.hold, c.busy, kCalls);
    ASSERT_NE(took, 0u) << "a file call was refused or never served";
    EXPECT_LE(took, 2 * c.hold) << "the hog kept the lock about one bound for each of the " << kCalls << " calls";
  }
}

// Honest users that want the lock all the time, one with longer holds than
// the other, hand it back and forth for many bounds: neither is ever cut
// (every request carried out, every give-back its own), since each lets the
// lock alone for more than half as long as it held it.
TEST(SemTableHog, HonestUsersBackToBackAreNeverCut) {
  constexpr uint32_t kLongHold = 1000, kIdle = 20;
  for (uint32_t idle : {0u, kIdle}) {
    SCOPED_TRACE(idle ? "file requests watched" : "no requests watched");
    Sem_table table;
    table.add_system("TZ_vfs", 1, 1, kLongHold);
    if (idle) table.watch_file_requests("TZ_vfs", idle);
    uint32_t id = 0;
    ASSERT_EQ(table.create("TZ_vfs", 1, 1, &id, 7), 1);
    struct User {
      Task_id task;
      uint64_t hold;  // 6 ms and 4 ms: the first holds 60 % of the time
      uint64_t took = 0;
      bool holds = false;
      unsigned calls = 0;
    } users[] = {{1, 6}, {2, 4}};
    for (uint64_t now = 0; now < 20 * kLongHold; ++now) {
      for (User &u : users) {
        if (u.holds && now - u.took >= u.hold) {
          ASSERT_EQ(table.signal(id, 1, u.task, now), 0) << "task " << u.task << " was cut at " << now;
          u.holds = false;
          ++u.calls;
        }
        if (!u.holds && table.try_wait(id, 1, u.task, now) == kTaken) {
          u.holds = true;
          u.took = now;
          if (idle) {
            ASSERT_EQ(table.file_request_begin(u.task, now), kTaken) << "task " << u.task << " at " << now;
            table.file_request_end(u.task, now);
          }
        }
      }
    }
    EXPECT_GT(users[0].calls, 1000u);
    EXPECT_GT(users[1].calls, 1000u);
  }
}

// Only what a task held while another waited goes on its account, and only
// time it lets the lock alone works it off: one that used the lock alone
// for long, gave it back and took it again keeps it the whole bound from
// its retake when another task comes; one with an account that holds the
// lock alone for a while keeps its account.
TEST_F(SemTable, HoldingTheLockAloneNeitherCountsNorWorksOff) {
  ASSERT_EQ(take(1, 0), kTaken);
  ASSERT_EQ(give(1, 5 * kBound), 0);
  ASSERT_EQ(take(1, 5 * kBound + 1), kTaken);
  EXPECT_EQ(take(2, 5 * kBound + 2), kBusy);
  EXPECT_EQ(take(2, 6 * kBound), kBusy) << "the hold alone was counted against the retake";
  ASSERT_EQ(take(2, 6 * kBound + 1), kTaken);

  // Task 1 waits from 6001 on and holds 7002-7900 while task 2 waits: 898
  // on account.
  uint64_t now = 6 * kBound + 2;
  for (; now < 7 * kBound; now += kPoll) ASSERT_EQ(take(1, now), kBusy);
  ASSERT_EQ(give(2, 7 * kBound + 1), 0);
  ASSERT_EQ(take(1, 7 * kBound + 2), kTaken);
  for (now = 7 * kBound + 3; now < 7 * kBound + 900; now += kPoll) ASSERT_EQ(take(2, now), kBusy);
  ASSERT_EQ(give(1, 7 * kBound + 900), 0);
  ASSERT_EQ(take(2, 7 * kBound + 900), kTaken);
  ASSERT_EQ(give(2, 7 * kBound + 901), 0);
  // Alone from 7902 to 8400 (2 x 498 ms would work off more than it has),
  // then a retake at once: 4 ms worked off in all.
  ASSERT_EQ(take(1, 7 * kBound + 902), kTaken);
  ASSERT_EQ(give(1, 8 * kBound + 400), 0);
  ASSERT_EQ(take(1, 8 * kBound + 401), kTaken);
  EXPECT_EQ(take(2, 8 * kBound + 402), kBusy);
  EXPECT_EQ(take(2, 8 * kBound + 510), kTaken) << "holding the lock alone worked the account off";
}

// A request in flight is never cut, however long the normal world takes;
// what its hold leaves on account counts at most one bound, which the task
// works off by letting the lock alone half as long: its next hold is a
// fresh one.
TEST_F(FileLock, AnAccountCountsAtMostTheWholeHold) {
  ASSERT_EQ(take(1, 0), kTaken);
  ASSERT_EQ(table_.file_request_begin(1, 0), kTaken);
  for (uint64_t now = 1; now < 5 * kLongHold; now += kPoll) ASSERT_EQ(take(2, now), kBusy);
  table_.file_request_end(1, 5 * kLongHold);
  ASSERT_EQ(give(1, 5 * kLongHold), 0);
  ASSERT_EQ(take(2, 5 * kLongHold + 1), kTaken);
  ASSERT_EQ(give(2, 5 * kLongHold + 2), 0);
  uint64_t const back = 5 * kLongHold + kLongHold / 2 + 1;
  ASSERT_EQ(take(1, back), kTaken);
  EXPECT_EQ(take(2, back + 1), kBusy);
  EXPECT_EQ(table_.file_request_begin(1, back + 1), kTaken) << "the long request was counted past the whole hold";
  table_.file_request_end(1, back + 2);
}

// A message that is no call belongs to no task: it may neither take a
// unit (which nobody could give back) nor make a semaphore (which would
// end with nobody).
TEST_F(SemTable, AMessageFromNoTaskTakesAndMakesNothing) {
  EXPECT_NE(take(tzsem::kNoTask, 0), kTaken);
  EXPECT_EQ(take(1, 1), kTaken) << "the unit was lost";
  uint32_t id = 0;
  EXPECT_LT(table_.create("anon", 1, 1, &id, tzsem::kNoTask), 0);
  EXPECT_EQ(table_.size(), 1u);
}

// A grant ends with the task it was given to: a later task with the same
// number is not let in.
TEST_F(SemTable, AGrantEndsWithItsTask) {
  uint32_t id = 0;
  ASSERT_EQ(table_.create("", 1, 1, &id, 10), 0);
  ASSERT_EQ(table_.grant(id, 11, 10), 0);
  ASSERT_EQ(table_.try_wait(id, 1, 11, 0), kTaken);
  ASSERT_EQ(table_.signal(id, 1, 11, 0), 0);
  table_.release_task(11);
  EXPECT_EQ(table_.try_wait(id, 1, 11, 1), kNotYours) << "the new task 11 inherited the grant";
  EXPECT_EQ(table_.signal(id, 1, 11, 0), kNotYours);
  EXPECT_EQ(table_.try_wait(id, 1, 10, 2), kTaken);
}

// Instance after instance of one TA makes every semaphore it may, named
// ones under new names each time, and ends: the table is back where it
// was, and another task still makes all it may.
TEST_F(SemTable, WhatATaskMakesEndsWithIt) {
  size_t const before = table_.size();
  for (Task_id task = 100; task < 200; ++task) {
    uint32_t id = 0;
    for (size_t i = 0; i < Sem_table::kMaxPerTask; ++i) {
      std::string name = i % 4 ? "inst" + std::to_string(task) + "." + std::to_string(i) : "";
      ASSERT_EQ(table_.create(name, 1, 1, &id, task), 0) << "task " << task << " semaphore " << i;
    }
    EXPECT_EQ(table_.create("one more", 1, 1, &id, task), kTableFull);
    ASSERT_EQ(table_.try_wait(id, 1, task, 0), kTaken);  // ends holding one
    table_.release_task(task);
  }
  EXPECT_EQ(table_.size(), before);
  uint32_t id = 0;
  for (size_t i = 0; i < Sem_table::kMaxPerTask; ++i)
    ASSERT_EQ(table_.create("after" + std::to_string(i), 1, 1, &id, 500), 0) << i;
}

// A named semaphore lives while a task that made or opened it lives: the
// opener goes on using it after its maker ends; it goes with the last of
// them, and the name is free for a new one. Opening counts toward the
// opener's bound, so no task keeps others' leftovers past it.
TEST_F(SemTable, ANamedSemaphoreGoesWithTheLastTaskThatUsesIt) {
  size_t const before = table_.size();
  uint32_t id = 0, opened = 0;
  ASSERT_EQ(table_.create("shared", 1, 1, &id, 1), 0);
  ASSERT_EQ(table_.create("shared", 1, 1, &opened, 2), 1);
  ASSERT_EQ(opened, id);
  table_.release_task(1);
  EXPECT_EQ(table_.try_wait(id, 1, 2, 0), kTaken);
  EXPECT_EQ(table_.signal(id, 1, 2, 0), 0);
  EXPECT_EQ(table_.remove(id, 2), kNotYours) << "only its maker deletes it";
  table_.release_task(2);
  EXPECT_EQ(table_.size(), before);
  ASSERT_EQ(table_.create("shared", 1, 1, &id, 3), 0) << "a new one under the old name";

  // Task 4 makes all it may; it cannot keep task 3's semaphore alive past
  // its bound by opening it.
  uint32_t mine = 0;
  for (size_t i = 0; i < Sem_table::kMaxPerTask; ++i)
    ASSERT_EQ(table_.create("four" + std::to_string(i), 1, 1, &mine, 4), 0);
  EXPECT_EQ(table_.create("shared", 1, 1, &opened, 4), kTableFull);
  EXPECT_EQ(table_.create("four1", 1, 1, &opened, 4), 1) << "its own stays open to it";
  EXPECT_EQ(table_.create("TZ_vfs", 1, 1, &opened, 4), 1) << "the service's own costs nothing";
}

}  // namespace

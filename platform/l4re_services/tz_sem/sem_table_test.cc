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
  int32_t give(Task_id t) { return table_.signal(vfs_, 1, t); }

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
  ASSERT_EQ(give(1), 0);
  EXPECT_EQ(take(3, 25), kBusy) << "the later waiter went first";
  EXPECT_EQ(take(1, 26), kBusy) << "the holder that gave it back took it again first";
  EXPECT_EQ(take(2, 30), kTaken);
  ASSERT_EQ(give(2), 0);
  EXPECT_EQ(take(1, 31), kBusy);
  EXPECT_EQ(take(3, 32), kTaken);
  ASSERT_EQ(give(3), 0);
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
        if (holding) holding = table.signal(id, 1, 1) != 0;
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
  EXPECT_EQ(give(1), kNotYours) << "the late give-back of the unit taken back";
  // Nobody else waits: a holder may keep it as long as it likes.
  EXPECT_EQ(take(3, kBound + 1), kBusy);
  ASSERT_EQ(give(2), 0);
  EXPECT_EQ(take(3, kBound + 2), kTaken);
}

// A task whose unit was taken back waits for it again like any waiter:
// behind those who waited meanwhile, and with its turn at once when nobody
// else waits (it is not barred, its wait is served as any other).
TEST_F(SemTable, ATaskWhoseUnitWasTakenBackWaitsLikeAnyWaiter) {
  ASSERT_EQ(take(1, 0), kTaken);
  ASSERT_EQ(take(2, kBound), kTaken);
  EXPECT_EQ(take(3, kBound + 1), kBusy);
  ASSERT_EQ(give(2), 0);
  EXPECT_EQ(take(1, kBound + 2), kBusy) << "the task taken from went ahead of a waiter";
  EXPECT_EQ(take(3, kBound + 3), kTaken);
  ASSERT_EQ(give(3), 0);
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
  ASSERT_EQ(give(1), 0);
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
  ASSERT_EQ(give(1), 0);
  uint64_t now = 30;
  while (take(3, now) != kTaken && now < 20 * kBound) now += kPoll;
  EXPECT_LT(now, 20 * kBound) << "the waiter that left kept the unit from the next";
  ASSERT_EQ(give(3), 0);

  ASSERT_EQ(take(1, now), kTaken);
  EXPECT_EQ(take(4, now + 1), kBusy);
  EXPECT_EQ(take(5, now + 2), kBusy);
  ASSERT_EQ(give(1), 0);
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
      ASSERT_EQ(t.signal(id, 1, 1), 0);
      holder_gave = true;
    }
    for (Waiter const &w : waiters) {
      if (now < w.first_ask || std::find(served.begin(), served.end(), w.task) != served.end()) continue;
      if (t.try_wait(id, 1, w.task, now) != kTaken) continue;
      served.push_back(w.task);
      ASSERT_EQ(t.signal(id, 1, w.task), 0);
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
  EXPECT_EQ(give(1), kNotYours);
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
    if (holds && now - took >= kLongHold - kPoll) holds = give(1) != 0;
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
    ASSERT_EQ(give(2), 0);
    waits.push_back(now - asked);
    asking = false;
  }
  ASSERT_EQ(waits.size(), 4u) << "the file calls were not all served";
  for (uint64_t w : waits) EXPECT_LE(w, kIdle + kPoll) << "a file call waited past the short bound";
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
  ASSERT_EQ(table_.signal(id, 1, 11), 0);
  table_.release_task(11);
  EXPECT_EQ(table_.try_wait(id, 1, 11, 1), kNotYours) << "the new task 11 inherited the grant";
  EXPECT_EQ(table_.signal(id, 1, 11), kNotYours);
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
  EXPECT_EQ(table_.signal(id, 1, 2), 0);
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

/*
 * Checks worker entries, exception records and locks on a page mapped afresh for each fixture
 * test, through returned values and the raw page. Time comes from g_now through FakeClock, so a
 * test moves the clock by assigning to it instead of sleeping. Each call to board() builds a new
 * Dashboard over the same page, so entries and records survive between calls only because they
 * live in that page. The last two tests fork and rely on children and parent sharing the mapping.
 */
#include "dashboard.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "report_record.h"

namespace {

// Seconds that FakeClock reports; SetUp resets it, and a forked child keeps the value it had at
// the fork.
time_t g_now = 0;
void FakeClock(struct timeval* now) {
  now->tv_sec = g_now;
  now->tv_usec = 0;
}

class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = Dashboard::MapPage();
    ASSERT_NE(page_, nullptr);
    g_now = 100000;
  }
  void TearDown() override { munmap(page_, 4096); }
  Dashboard board() const { return Dashboard(page_, FakeClock); }
  DashboardPage* page_ = nullptr;
};

// The rows are one running sequence, so their order matters. Class 4 is reported at 100000 and
// 100001, skipped at 100002, 100121, 100221 and 100321, and reported again at 100441, 120 s after
// the last skip. The quiet gap decides, not the age of the last report: 100221 is 220 s after
// 100001 and is still skipped.
TEST_F(DashboardTest, DuplicateRuleOverTime) {
  struct Step {
    const char* what;
    time_t advance;
    int exp_class;
    const char* module;
    int expected;  // 0 report, 1 skip
  };
  const Step steps[] = {
      {"first is reported", 0, 4, "com.a", 0},
      {"second is reported", 1, 4, "com.a", 0},
      {"third within 119 s is skipped", 1, 4, "com.a", 1},
      {"119 s after the last skip is still skipped", 119, 4, "com.a", 1},
      {"a skip refreshed the time: 100 s later is skipped", 100, 4, "com.a", 1},
      {"another 100 s later is still skipped", 100, 4, "com.a", 1},
      {"120 s of quiet lets it through", 120, 4, "com.a", 0},
      {"same module, other class: its own record", 0, 8, "com.a", 0},
      {"other class second time reported", 0, 8, "com.a", 0},
      {"other class third time skipped", 0, 8, "com.a", 1},
  };
  for (const Step& step : steps) {
    g_now += step.advance;
    EXPECT_EQ(board().RecordUpdate(step.exp_class, step.module), step.expected) << step.what;
  }
}

TEST_F(DashboardTest, NinthDistinctExceptionReplacesByRule) {
  // Eight records: record i has module "m<i>", seen once at time 1000+i.
  for (int i = 0; i < 8; ++i) {
    g_now = 1000 + i;
    ASSERT_EQ(board().RecordUpdate(3, ("m" + std::to_string(i)).c_str()), 0);
  }
  // The earliest record (0) is the candidate: oldest time and smallest count.
  g_now = 2000;
  EXPECT_EQ(board().RecordUpdate(3, "new"), 0);
  EXPECT_STREQ(page_->records[0].module, "new");
  EXPECT_EQ(page_->records[0].count, 1u);
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(page_->records[i].module, "m" + std::to_string(i)) << i;
  }

  // A matching record is counted, never replaced.
  g_now = 2001;
  // This hit also moves record 1 to time 2001, later than record 0's 2000, so the next replacement
  // passes it over.
  EXPECT_EQ(board().RecordUpdate(3, "m1"), 0);
  EXPECT_EQ(page_->records[1].count, 2u);

  // Walking in order from record 0 (time 2000), record 2 (time 1002) is the
  // first with an earlier time; later ones are not earlier than it.
  g_now = 2002;
  EXPECT_EQ(board().RecordUpdate(3, "newer"), 0);
  EXPECT_STREQ(page_->records[2].module, "newer");
}

TEST_F(DashboardTest, EmptyRecordWinsReplacement) {
  g_now = 5000;
  EXPECT_EQ(board().RecordUpdate(3, "a"), 0);
  // Both names arrive in the same second, so "b" must take a free record although "a" is no newer.
  EXPECT_EQ(board().RecordUpdate(3, "b"), 0);
  EXPECT_STREQ(page_->records[0].module, "a");
  EXPECT_STREQ(page_->records[1].module, "b");
  EXPECT_EQ(page_->records[2].exp_class, -1);
}

// The names have 129 characters and differ only in the last, which does not fit in
// kDashboardModuleSize. The stored name then fills the field with no terminator, so it must not be
// read as a C string.
TEST_F(DashboardTest, LongModulesCompareOnFirst128Characters) {
  std::string base(128, 'x');
  EXPECT_EQ(board().RecordUpdate(3, (base + "1").c_str()), 0);
  EXPECT_EQ(board().RecordUpdate(3, (base + "2").c_str()), 0);  // same record, count 2
  EXPECT_EQ(board().RecordUpdate(3, (base + "3").c_str()), 1);  // count 3: skipped
}

// Uses neither the fixture's page nor dashboard_init: the answer has to come from the record
// alone.
TEST(DashboardSkipUnknown, OnlyAppClassesWithExactUpperCaseName) {
  struct Case {
    uint32_t exp_class;
    const char* module;
    int expected;
  };
  const Case cases[] = {
      {4, "UNKNOWN", 1}, {8, "UNKNOWN", 1}, {4, "unknown", 0},
      {3, "UNKNOWN", 0}, {8, "UNKNOWN ", 0}, {4, "com.a", 0},
  };
  auto record = std::make_unique<oxd_report_record>();
  for (const Case& c : cases) {
    *record = {};
    record->exp_class = c.exp_class;
    strcpy(record->module, c.module);
    EXPECT_EQ(dashboard_skip_unknown(record.get()), c.expected)
        << c.exp_class << " '" << c.module << "'";
  }
}

TEST_F(DashboardTest, WorkerEntriesTakeAndRelease) {
  g_now = 777;
  for (int i = 0; i < 5; ++i) board().ChildUpdate(true, 100 + i, 200 + i, 3);  // 5th dropped
  dashboard_worker_entry entries[kDashboardWorkers];
  board().GetStatus(entries);
  for (int i = 0; i < kDashboardWorkers; ++i) {
    EXPECT_EQ(entries[i].worker_pid, 100 + i);
    EXPECT_EQ(entries[i].exception_pid, 200 + i);
    EXPECT_EQ(entries[i].start_time, 777);
  }
  board().ChildUpdate(false, 999, -1, -1);  // no such worker: nothing changes
  board().ChildUpdate(false, 102, -1, -1);  // matched by worker pid alone
  board().GetStatus(entries);
  EXPECT_EQ(entries[2].worker_pid, -1);
  EXPECT_EQ(entries[2].exception_pid, -1);
  EXPECT_EQ(entries[2].exp_class, -1);
  EXPECT_EQ(entries[2].start_time, 0);
  // Releasing entry 2 leaves a hole; later entries are not moved down.
  EXPECT_EQ(entries[3].worker_pid, 103);
  board().ChildUpdate(true, 300, 301, 4);  // the freed entry is reused
  board().GetStatus(entries);
  EXPECT_EQ(entries[2].worker_pid, 300);
}

// A worker takes its entry when it starts and names its exception later:
// one entry, with the time it started.
TEST_F(DashboardTest, WorkerNamesItsExceptionInItsOwnEntry) {
  g_now = 1000;
  board().ChildUpdate(true, 41, kDashboardNoException, kDashboardNoClass);
  board().ChildUpdate(true, 42, kDashboardNoException, kDashboardNoClass);
  // The clock moves on so that a start time wrongly rewritten by the second call would show as
  // 1100 instead of 1000.
  g_now = 1100;
  board().ChildUpdate(true, 42, 4242, 12);
  dashboard_worker_entry entries[kDashboardWorkers];
  board().GetStatus(entries);
  EXPECT_EQ(entries[0].worker_pid, 41);
  EXPECT_EQ(entries[0].exp_class, kDashboardNoClass);
  EXPECT_EQ(entries[1].worker_pid, 42);
  EXPECT_EQ(entries[1].exception_pid, 4242);
  EXPECT_EQ(entries[1].exp_class, 12);
  EXPECT_EQ(entries[1].start_time, 1000);
  EXPECT_EQ(entries[2].worker_pid, -1) << "no second entry for the same worker";
}

TEST_F(DashboardTest, AnrWorkersMoveTheAnrCount) {
  char root[] = "/tmp/oxd_props_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  setenv("QV_PROPERTY_ROOT", root, 1);
  // The default "unset" tells a property that was never written from one holding "0".
  auto count = [] {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("vendor.debug.qrn.oxu.anrcount", value, "unset");
    return std::string(value);
  };
  board().ChildUpdate(true, 10, 11, 8);
  EXPECT_EQ(count(), "1");
  board().ChildUpdate(true, 12, 13, 8);
  EXPECT_EQ(count(), "2");
  board().ChildUpdate(true, 14, 15, 4);  // other classes leave it
  EXPECT_EQ(count(), "2");
  // The class passed with the release drives the count, so 2 drops to 1 although pid 999 holds no
  // entry.
  board().ChildUpdate(false, 999, -1, 8);  // no entry, still adjusted
  EXPECT_EQ(count(), "1");
  std::string cleanup = std::string("rm -rf ") + root;
  ASSERT_EQ(system(cleanup.c_str()), 0);
}

// Forked workers hammer both locks at once; no update may be lost.
TEST_F(DashboardTest, ConcurrentChildrenLoseNoUpdate) {
  // Twice as many children as worker entries, so some adds may find the table full and be dropped.
  constexpr int kChildren = 8;
  constexpr int kRounds = 500;
  g_now = 9000;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Dashboard mine(page_, FakeClock);
      for (int r = 0; r < kRounds; ++r) {
        mine.ChildUpdate(true, getpid(), 1000 + c, 3);
        mine.RecordUpdate(3, "shared.module");
        mine.ChildUpdate(false, getpid(), -1, -1);
      }
      // Leaves without running the parent's test teardown or exit handlers in the child.
      _exit(0);
    }
  }
  for (int c = 0; c < kChildren; ++c) {
    int status = 0;
    ASSERT_GT(wait(&status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The clock stands still and class and module never vary, so all 8 * 500 = 4000 calls land in
  // record 0. Skipped duplicates count too; one lost increment would leave less than 4000.
  EXPECT_EQ(page_->records[0].count, static_cast<uint32_t>(kChildren * kRounds));
  dashboard_worker_entry entries[kDashboardWorkers];
  board().GetStatus(entries);
  // Each child's last worker call is a release, so no entry may stay taken, whichever adds were
  // dropped.
  for (const dashboard_worker_entry& entry : entries) EXPECT_EQ(entry.worker_pid, -1);
}

// A worker killed while it holds a lock must not wedge the daemon.
TEST_F(DashboardTest, LockOfDeadHolderIsRecovered) {
  for (pthread_mutex_t* mutex : {&page_->worker_lock, &page_->record_lock}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // On the heap, so no destructor unlocks the mutex before the kill.
      new DashboardLock(mutex);  // never released
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    char byte;
    // Waits until the child has the lock; killing it earlier could leave nothing to recover.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
  }
  dashboard_worker_entry entries[kDashboardWorkers];
  board().GetStatus(entries);  // would block for ever without recovery
  // Takes the worker lock once more after its recovery: a robust mutex unlocked without being
  // marked consistent can't be locked again.
  board().ChildUpdate(true, 1, 2, 3);
  EXPECT_EQ(board().RecordUpdate(3, "after"), 0);
  board().GetStatus(entries);
  EXPECT_EQ(entries[0].worker_pid, 1);
}

}  // namespace

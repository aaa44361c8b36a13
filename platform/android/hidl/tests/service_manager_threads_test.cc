// The service manager's serving threads as slow registrants meet them:
// what one process or one user may hold of the threads lent to calls into
// registrants, so that another party's look-up is still served, and how
// many are lent at once whatever several users send.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hwbinder/CallBound.h>

#include "hidl_test_support.h"
#include "holding_service_process.h"
#include "peer_process.h"
#include "slow_registrants.h"
#include "thread_shares.h"

namespace {

using android::hardware::ScopedCallBound;
using android::hardware::ThreadShares;
using qv_hidl_test::HoldingService;
using qv_hidl_test::kChainAsked;
using qv_hidl_test::kRegistered;
using qv_hidl_test::LookUpAndPing;
using qv_hidl_test::PeerProcess;

constexpr uid_t kApp = 10123;

// Lets every registration of the group go, and counts those that ended
// registered (every report read).
int64_t ReleaseAll(PeerProcess& group, int64_t asked, int64_t total) {
  for (int64_t i = 0; i < total; ++i) group.go();
  int64_t ended = 0;
  int64_t registered = 0;
  while (ended < total) {
    const int64_t report = group.next();
    if (report < 0) break;
    if (report == kChainAsked) {
      ++asked;
    } else {
      ++ended;
      if (report == kRegistered) ++registered;
    }
  }
  EXPECT_EQ(asked, total) << "chains asked";
  return registered;
}

TEST(HidlServiceManagerThreads, OnePartysSlowRegistrantsLeaveOthersServed) {
  struct Case {
    const char* what;
    std::vector<uid_t> processes;
    int each;
    uid_t looker;
    size_t share;
  };
  const Case cases[] = {
      // The look-up of another process of the same user: one process holds
      // no more than its share, below its user's.
      {"one process's registrations", {kApp}, 40, kApp, ThreadShares::kPerProcess},
      {"the processes of one user", {kApp, kApp, kApp, kApp, kApp}, 8, 0, ThreadShares::kPerUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
    ASSERT_TRUE(manager.ok());
    HoldingService idle("idle", 0);
    ASSERT_GT(idle.pid(), 0);
    const int64_t total = static_cast<int64_t>(c.processes.size()) * c.each;
    auto group = qv_hidl_test::SlowRegistrants("slow", c.processes, c.each);
    // The manager asks as many chains as the share lets it, each held.
    for (size_t i = 0; i < c.share; ++i) ASSERT_EQ(group->next(), kChainAsked) << i;
    auto looker = LookUpAndPing("idle", c.looker);
    EXPECT_EQ(looker->next(), 1);
    EXPECT_FALSE(group->reported())
        << "a registration ended, or one past the share was asked, before the look-up came back";
    EXPECT_EQ(ReleaseAll(*group, c.share, total), total) << "registered";
  }
}

TEST(HidlServiceManagerThreads, ThreadsLentAtOnceAreBounded) {
  // Four users, each with a full share of slow registrations (two
  // processes each, as one process holds less): more calls into
  // registrants at once than the manager lends threads to; past those a
  // call holds one of its (4) threads.
  constexpr int kUsers = 4;
  constexpr int kProcessesEach = 2;
  constexpr size_t kWorkers = 4;
  constexpr size_t kServed = ScopedCallBound::kMaxLentThreads + kWorkers;
  static_assert(kUsers * ThreadShares::kPerUser > kServed);
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService idle("idle", 0);
  ASSERT_GT(idle.pid(), 0);
  const size_t before = qv_hidl_test::ThreadsOf(manager.pid());
  std::vector<uid_t> users;
  for (int u = 0; u < kUsers * kProcessesEach; ++u) users.push_back(kApp + u / kProcessesEach);
  const int each = static_cast<int>(ThreadShares::kPerUser) / kProcessesEach;
  static_assert(ThreadShares::kPerUser / kProcessesEach <= ThreadShares::kPerProcess);
  auto group = qv_hidl_test::SlowRegistrants("slow", users, each);
  for (size_t i = 0; i < kServed; ++i) ASSERT_EQ(group->next(), kChainAsked) << i;
  // Every thread it has is in a call now: no more than its workers and the
  // threads lent (what it ran before, its workers among them, aside).
  EXPECT_LE(qv_hidl_test::ThreadsOf(manager.pid()), before + kServed)
      << "threads of the manager with " << kServed << " calls into registrants";
  const int64_t total = static_cast<int64_t>(users.size()) * each;
  EXPECT_EQ(ReleaseAll(*group, kServed, total), total) << "registered";
}

}  // namespace

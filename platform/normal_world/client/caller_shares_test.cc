// The client service's rule of which caller takes which job, step by step
// as connections bring requests and ended clients leave sessions.
#include "caller_shares.h"

#include <gtest/gtest.h>

#include <vector>

namespace nw_client {
namespace {

using Job = Caller_shares::Job;

constexpr unsigned kFirstSpare = kMaxCalls;
constexpr unsigned kFirstClose = kMaxCalls + kSpareCalls;

Ta_id ta(uint8_t n) {
  Ta_id t{};
  t[0] = n;
  return t;
}

class Shares : public ::testing::Test {
 protected:
  // Queues a request of TA n and has the caller of part take it: whether
  // it took that request.
  bool takes_request(unsigned part, uint8_t n) {
    shares_.add_request(++last_id_, true, ta(n));
    Job job;
    bool look = false;
    if (!shares_.next(part, &job, &look)) {
      shares_.withdraw_request(last_id_);
      return false;
    }
    held_[part] = job;
    return job.id == last_id_;
  }
  // Whether the caller of part takes a job now (kept as held).
  bool takes(unsigned part, Job *job = nullptr, bool *look = nullptr) {
    Job j;
    bool l = false;
    if (!shares_.next(part, &j, &l)) return false;
    held_[part] = j;
    if (job) *job = j;
    if (look) *look = l;
    return true;
  }
  void finish(unsigned part) { shares_.done(part, held_[part]); }
  // Every shared caller held, each by a request of a TA of its own
  // (0x60 + i).
  void hold_every_shared_caller() {
    for (unsigned p = 0; p < kMaxCalls; ++p) ASSERT_TRUE(takes_request(p, uint8_t(0x60 + p))) << p;
  }

  Caller_shares shares_;
  uint64_t last_id_ = 0;
  Job held_[kParts];
};

TEST_F(Shares, TheCallersAreSharedSpareAndCloseInTheirOrder) {
  EXPECT_EQ(Caller_shares::kind_of(0), Caller_shares::Kind::kShared);
  EXPECT_EQ(Caller_shares::kind_of(kMaxCalls - 1), Caller_shares::Kind::kShared);
  EXPECT_EQ(Caller_shares::kind_of(kFirstSpare), Caller_shares::Kind::kSpare);
  EXPECT_EQ(Caller_shares::kind_of(kFirstClose - 1), Caller_shares::Kind::kSpare);
  EXPECT_EQ(Caller_shares::kind_of(kFirstClose), Caller_shares::Kind::kClose);
  EXPECT_EQ(Caller_shares::kind_of(kParts - 1), Caller_shares::Kind::kClose);
}

// A spare caller works only while every shared caller is held, and only
// for a TA with nothing in flight; its job is its own, so once it and a
// shared caller are done, the spares wait again until every shared caller
// is held once more, stall after stall.
TEST_F(Shares, SpareCallersWorkOnlyWhileEverySharedCallerIsHeld) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (unsigned p = 0; p + 1 < kMaxCalls; ++p) ASSERT_TRUE(takes_request(p, uint8_t(0x60 + p)));
    EXPECT_FALSE(takes_request(kFirstSpare, 0x70)) << "a spare worked while a shared caller was free";
    ASSERT_TRUE(takes_request(kMaxCalls - 1, 0x66));
    EXPECT_FALSE(takes_request(kFirstSpare, 0x60)) << "a spare took a TA with a call in flight";
    ASSERT_TRUE(takes_request(kFirstSpare, 0x70));
    EXPECT_FALSE(takes_request(kFirstSpare + 1, 0x70)) << "a spare took a TA with a call on a spare";
    ASSERT_TRUE(takes_request(kFirstSpare + 1, 0x71));
    finish(kFirstSpare);
    finish(kFirstSpare + 1);
    finish(0);
    EXPECT_FALSE(takes_request(kFirstSpare, 0x72)) << "a spare worked while a shared caller was free";
    for (unsigned p = 1; p < kMaxCalls; ++p) finish(p);
  }
  // Every spare caller serves a TA of its own while the shared ones are held.
  hold_every_shared_caller();
  for (unsigned p = kFirstSpare; p < kFirstClose; ++p) EXPECT_TRUE(takes_request(p, uint8_t(0x80 + p))) << p;
}

// Whenever a caller takes a job while others wait, the idle callers look
// again: the one that took the last shared caller lets the spares work.
TEST_F(Shares, TheIdleCallersLookAgainWhenAJobIsTakenWhileOthersWait) {
  for (unsigned p = 0; p + 1 < kMaxCalls; ++p) ASSERT_TRUE(takes_request(p, uint8_t(0x60 + p)));
  shares_.add_request(++last_id_, true, ta(0x70));
  shares_.add_request(++last_id_, true, ta(0x71));
  EXPECT_FALSE(takes(kFirstSpare));
  Job job;
  bool look = false;
  ASSERT_TRUE(takes(kMaxCalls - 1, &job, &look));
  EXPECT_TRUE(look) << "the spares were not told the last shared caller was taken";
  ASSERT_TRUE(takes(kFirstSpare, &job, &look));
  EXPECT_EQ(job.id, last_id_);
  EXPECT_FALSE(look) << "nothing waits";
}

// The calls and closes of one TA take at most half the shared callers;
// its further requests wait while another TA's go.
TEST_F(Shares, OneTaTakesAtMostItsShareOfTheSharedCallers) {
  for (unsigned p = 0; p < Caller_shares::kMaxPerTa; ++p) ASSERT_TRUE(takes_request(p, 0x60));
  EXPECT_FALSE(takes_request(Caller_shares::kMaxPerTa, 0x60));
  shares_.add_close({0x100, ta(0x60)});
  EXPECT_FALSE(takes(Caller_shares::kMaxPerTa)) << "a close went past its TA's share on a shared caller";
  EXPECT_TRUE(takes_request(Caller_shares::kMaxPerTa, 0x61));
  finish(0);
  Job job;
  ASSERT_TRUE(takes(0, &job));
  EXPECT_EQ(job.close.session, 0x100u);
}

// Closes of ended clients go first on the shared callers, at most half of
// them; they never take a spare caller; the close callers take only
// closes, the oldest first, whatever their TA has in flight, so a close
// never waits behind hung calls.
TEST_F(Shares, ClosesTakeTheCloseCallersAndAFewSharedOnesButNoSpare) {
  for (uint8_t n = 0; n < 5; ++n) shares_.add_close({0x200u + n, ta(uint8_t(0x90 + n))});
  for (uint8_t n = 0; n < kMaxCalls - Caller_shares::kMaxClosing; ++n) shares_.add_request(++last_id_, true, ta(uint8_t(0x60 + n)));
  std::vector<uint32_t> closed;
  for (unsigned p = 0; p < kMaxCalls; ++p) {
    Job job;
    ASSERT_TRUE(takes(p, &job)) << p;
    if (job.id == 0) closed.push_back(job.close.session);
  }
  EXPECT_EQ(closed, (std::vector<uint32_t>{0x200, 0x201, 0x202}));
  EXPECT_EQ(closed.size(), Caller_shares::kMaxClosing);
  EXPECT_FALSE(takes(kFirstSpare)) << "a spare caller took a close";
  Job job;
  ASSERT_TRUE(takes(kFirstClose, &job));
  EXPECT_EQ(job.close.session, 0x203u);
  finish(kFirstClose);
  ASSERT_TRUE(takes(kFirstClose, &job));
  EXPECT_EQ(job.close.session, 0x204u);
  finish(kFirstClose);
  // A request is never a close caller's.
  shares_.add_request(++last_id_, true, ta(0x61));
  EXPECT_FALSE(takes(kFirstClose)) << "a close caller took a request";
}

// With every shared caller held by hung calls, the TA of one of them at
// its share, the close of that TA's ended client still goes, on a close
// caller: it is what stops a TA left at work for nobody.
TEST_F(Shares, ACloseOfATaWithHungCallsGoesWhileEveryOtherCallerIsHeld) {
  for (unsigned p = 0; p < Caller_shares::kMaxPerTa; ++p) ASSERT_TRUE(takes_request(p, 0x60));
  for (unsigned p = Caller_shares::kMaxPerTa; p < kMaxCalls; ++p) ASSERT_TRUE(takes_request(p, uint8_t(0x60 + p)));
  for (unsigned p = kFirstSpare; p < kFirstClose; ++p) ASSERT_TRUE(takes_request(p, uint8_t(0x80 + p)));
  shares_.add_close({0x300, ta(0x60)});
  Job job;
  ASSERT_TRUE(takes(kFirstClose, &job));
  EXPECT_EQ(job.close.session, 0x300u);
}

// A request a caller has not taken can be withdrawn once; one taken cannot.
TEST_F(Shares, OnlyARequestNoCallerTookIsWithdrawn) {
  shares_.add_request(1, true, ta(0x60));
  shares_.add_request(2, false, ta(0));
  ASSERT_TRUE(takes(0));
  EXPECT_FALSE(shares_.withdraw_request(1));
  EXPECT_TRUE(shares_.withdraw_request(2));
  EXPECT_FALSE(shares_.withdraw_request(2));
  EXPECT_FALSE(takes(1));
}

}  // namespace
}  // namespace nw_client

// Sessions from one TA to another: test_ta2ta_caller calls the session test
// TAs through the framework's TEE_OpenTASession and the rest; the test
// process plays the loader, whose "ta_manager" opens the bridges.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "caller_ta_fixture.h"

namespace {

using namespace ta2ta;

char const kEcho[] = "5e551000000000000000000000000a01";
char const kCrash[] = "5e551000000000000000000000000a05";
char const kAbsent[] = "5e551000000000000000000000000aff";
// A second caller TA (the caller's program built as another TA).
char const kCaller2[] = "5e551000000000000000000000000c02";

// A target the caller was found waiting on may be held by the loader's
// follower's look when the close returns (see instances_left): its stop
// then comes as that look ends, so a close that ends a target is followed
// by a wait for the end the double notes, not by a look at the ends so far.
class TaToTa : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    d.add(kEcho, ZTA_SESSION_TA_ECHO);
    d.add(kCrash, ZTA_SESSION_TA_CRASH);
    d.add(kCaller2, ZTA_TEST_HOP2);
  }
};

TEST_F(TaToTa, TwoSessionsShareOneBridgeAndTheSecondCloseEndsIt) {
  ASSERT_EQ(open(0, kEcho), kOk);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 1u);
  ASSERT_EQ(open(1, kEcho), kOk);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 1u) << "one handle per target";
  EXPECT_EQ(d().launches(kEcho), 1);
  close(0);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 1u);
  EXPECT_TRUE(d().ends(kEcho).empty());
  EXPECT_EQ(invoke(0, kSessReverse), (Outcome{TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_TEE})) << "closed";
  close(1);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
  ASSERT_TRUE(d().wait_ends(kEcho, 1)) << "the second close ends the target";
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit});
  close(1);  // closing again does nothing
}

TEST_F(TaToTa, ValuesAndMemoryReferencesRoundTripAndAnOversizedOutputIsRefused) {
  ASSERT_EQ(open(0, kEcho), kOk);
  struct Case {
    uint32_t in_size, out_size;
    Outcome want;
  } const cases[] = {
      {1, 1, kOk},
      {5, 8, kOk},
      {2000, 2000, kOk},
      // The target's data area holds 4056 bytes: one past it, alone or
      // with the input.
      {1, 4057, {TEE_ERROR_SHORT_BUFFER, TEE_ORIGIN_TEE}},
      {4056, 1, {TEE_ERROR_SHORT_BUFFER, TEE_ORIGIN_TEE}},
  };
  uint32_t w[4];
  TEE_UUID echo = uuid_of(kEcho);
  memcpy(w, &echo, sizeof(w));
  for (Case const &c : cases) {
    std::vector<uint8_t> buf(c.in_size > c.out_size ? c.in_size : c.out_size);
    for (size_t i = 0; i < c.in_size; ++i) buf[i] = uint8_t(i * 13 + 1);
    std::vector<uint8_t> in(buf.begin(), buf.begin() + c.in_size);
    TEE_Param p[4] = {};
    p[0].value.a = 0;
    p[0].value.b = c.out_size;
    p[1].memref.buffer = buf.data();
    p[1].memref.size = c.in_size;
    Outcome o = call(kCallerReverse, types(1, 7, 2, 2), p);
    EXPECT_EQ(o, c.want) << c.in_size << " -> " << c.out_size;
    if (!(c.want == kOk)) continue;
    uint32_t n = c.in_size < c.out_size ? c.in_size : c.out_size;
    ASSERT_EQ(p[1].memref.size, n);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], in[c.in_size - 1 - i]) << i;
    EXPECT_EQ(p[3].value.a, w[0]) << "the target's value output";
    EXPECT_EQ(p[3].value.b, w[1]);
  }
  close(0);
}

TEST_F(TaToTa, AFailingOpenReturnsItsResultAndClosesTheNewBridge) {
  EXPECT_EQ(open(0, kEcho, kSessRefuseOpen), (Outcome{kSessRefused, TEE_ORIGIN_TRUSTED_APP}));
  EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
  ASSERT_TRUE(d().wait_ends(kEcho, 1)) << "started by the bridge, ended with it";
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit});
  EXPECT_EQ(invoke(0, kSessReverse), (Outcome{TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_TEE})) << "no session";
  // A target that cannot be started: the loader's code, origin the TEE.
  EXPECT_EQ(open(1, kAbsent), (Outcome{0xFFFF0008, TEE_ORIGIN_TEE}));
  EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
}

TEST_F(TaToTa, ACrashedTargetIsDeadToEveryLaterCall) {
  struct Case {
    char const *what;
    uint32_t cmd;
  } const cases[] = {
      {"the crash handler answers", kSessCrash},
      // Only the loader sees the target's task end: the caller asks it.
      {"the task dies before any answer", kSessDie},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    Case const &c = cases[i];
    SCOPED_TRACE(c.what);
    int forced = d().forced(kCrash);
    ASSERT_EQ(open(0, kCrash), kOk);
    Outcome dead{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE};
    EXPECT_EQ(invoke(0, c.cmd), dead);
    EXPECT_EQ(invoke(0, kSessReverse), dead);
    EXPECT_EQ(open(1, kCrash), dead) << "the handle is shared: the open reaches the crashed TA";
    close(0);
    EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
    ASSERT_TRUE(d().wait_ends(kCrash, i + 1));
    ASSERT_EQ(d().ends(kCrash).size(), i + 1);
    if (c.cmd == kSessDie) {
      EXPECT_EQ(d().ends(kCrash).back(), 1000 + SIGKILL);
    }
    EXPECT_EQ(d().forced(kCrash), forced) << "the crashed TA still quits";
  }
}

// What a TA opened ends with it, however it ends: a caller TA that dies on
// its own (its task killed by nobody the loader knows) while its client
// still holds a session to it gives back the TA it holds a session to at
// once, and so a second caller TA that holds a session back to it (a cycle
// that kept both for good); the dead caller's instance goes with its
// client's close.
struct Death_case {
  char const *what;
  char const *target;
  bool back;  // the target holds a session back to the caller
};
Death_case const kDeathCases[] = {{"a TA that holds none", kEcho, false},
                                  {"a TA that holds a session back", kCaller2, true}};

class TaDeath : public TaToTa, public ::testing::WithParamInterface<size_t> {};

TEST_P(TaDeath, ATaThatDiesOnItsOwnGivesBackTheTasItHoldsSessionsTo) {
  Death_case const &c = kDeathCases[GetParam()];
  int ended_before = int(d().ends(c.target).size()), caller_forced = d().forced(kCaller);
  uint32_t s = open_here(c.target);
  ASSERT_NE(s, 0u);
  ASSERT_EQ(open(0, c.target), kOk);
  if (c.back) {
    ASSERT_EQ(open_from(s, kCaller), (Outcome{TEE_SUCCESS, TEE_ORIGIN_TRUSTED_APP}));
  }
  // The caller's session is all that holds the target now.
  TEE_CloseSession(s);
  opened_.clear();
  pid_t task = running_task(kCaller);
  ASSERT_GT(task, 0);
  ASSERT_EQ(::kill(task, SIGKILL), 0);
  ASSERT_TRUE(d().wait_ends(c.target, size_t(ended_before) + 1)) << "the dead caller kept " << c.what;
  EXPECT_EQ(d().ends(c.target).back(), kTaExit) << c.what << " was not let go through its quit";
  EXPECT_EQ(ZtaMgmt::bridge_count(), 0u) << "the dead caller's bridges are left";
  EXPECT_EQ(d().forced(kCaller), caller_forced) << "the loader ended the caller";
}

INSTANTIATE_TEST_SUITE_P(Cases, TaDeath, ::testing::Range(size_t(0), sizeof kDeathCases / sizeof kDeathCases[0]));

TEST_F(TaToTa, TheTargetSeesTheCallingTaInAnInvokeAndNoOneInAnOpen) {
  ASSERT_EQ(open(0, kEcho), kOk);
  std::vector<uint8_t> now, at_open;
  ASSERT_EQ(identity(0, &now, &at_open), kOk);
  std::vector<uint8_t> want = {1, 0, 0, 0};  // login 1, then the caller's UUID
  std::vector<uint8_t> u = bytes_of(kCaller);
  want.insert(want.end(), u.begin(), u.end());
  EXPECT_EQ(now, want);
  EXPECT_EQ(at_open, std::vector<uint8_t>(20, 0));
  // A second open after that invoke sees no one either.
  ASSERT_EQ(open(1, kEcho), kOk);
  ASSERT_EQ(identity(1, &now, &at_open), kOk);
  EXPECT_EQ(now, want);
  EXPECT_EQ(at_open, std::vector<uint8_t>(20, 0));
  close(0);
  close(1);
}

TEST_F(TaToTa, FourThreadsOfOneTaOpenInvokeAndCloseAndNoBridgeIsLeft) {
  // The echo TA quits at each close of its last session, so a round may
  // start it afresh. One command of the caller runs under the loader's call
  // bound: each does a few rounds per thread, a few starts at most however
  // slow the machine, and the commands add up to a hundred rounds.
  constexpr int kCommands = 13;
  std::vector<uint8_t> u = bytes_of(kEcho);
  for (int i = 0; i < kCommands; ++i) {
    SCOPED_TRACE(i);
    TEE_Param p[4] = {};
    p[0].memref.buffer = u.data();
    p[0].memref.size = uint32_t(u.size());
    p[1].value.a = 4;  // threads
    p[1].value.b = 2;  // rounds each
    Outcome o = call(kCallerThreads, types(5, 1, 2), p);
    ASSERT_EQ(o.ret, 0u) << "failed rounds; the first failure: " << std::hex << o.origin;
    ASSERT_EQ(ZtaMgmt::bridge_count(), 0u);
    ASSERT_EQ(ZtaMgmt::Instances::count(), 1u) << "only the caller runs";
  }
}

}  // namespace

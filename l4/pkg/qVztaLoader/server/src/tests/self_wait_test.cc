// A TA waiting for the file lock its own task holds waits on nobody but
// itself: the semaphore service answers its asks at once instead of
// holding them, so the wait is the TA's own time and the TA is ended at
// its bound, its client answered; its end gives the lock back, and the
// next file user is served. The bounds are the loader's settings, lowered
// here; every wait of the test itself is bounded far above them, so a
// stall fails instead of hanging.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "caller_ta_fixture.h"
#include "session_calls.h"

namespace {

using namespace ta2ta;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The session test TA, as the waiter and as another file user.
char const kWaiter[] = "5e551000000000000000000000000a01";
char const kOther[] = "5e551000000000000000000000000a07";
// The session test TA whose create entry point waits on its own lock.
char const kLockStart[] = "5e551000000000000000000000000a0e";
// The waiter's bound, and how long the test waits for any answer: far
// above it, and above what a TA's end takes on a loaded machine.
constexpr uint32_t kBoundMs = 3000;
constexpr auto kStall = std::chrono::seconds(20);
// A start's bound is the floor of the TA's own time (5 s), whatever the
// call bound; its end is waited for longer under the emulator.
constexpr long kStartFloorMs = 5000;
constexpr auto kStartStall = std::chrono::seconds(120);

class SelfWait : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Launch_double &d = Launch_double::get();
    d.add(kWaiter, ZTA_SESSION_TA_ECHO);
    d.add(kOther, ZTA_SESSION_TA_BOUNDS);
    d.add(kLockStart, ZTA_SESSION_TA_LOCKSTART);
  }
  void SetUp() override {
    ASSERT_TRUE(d().started());
    ASSERT_EQ(create_client_context(&ctx_), 0);
    // The starts are no case of the bound.
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  }
  void TearDown() override {
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
  }
  // A command through session s, answered within the stall: false when
  // never answered.
  bool invoke(uint32_t s, uint32_t cmd, TEE_Result *r) {
    return session_calls::within([&] {
      TEE_Param p[4] = {};
      uint32_t origin = 0;
      *r = TEE_InvokeCommand(s, cmd, 0, p, &origin);
    }, kStall);
  }
  static bool close(uint32_t s) {
    return session_calls::within([s] { TEE_CloseSession(s); }, kStall);
  }
  Launch_double &d() { return Launch_double::get(); }
  client_context *ctx_ = nullptr;
};

// The main thread asks twice, or a second thread of the TA keeps the lock
// while the main thread waits for it: either way the TA is ended at its
// bound (not before), its client answered, and another TA's wait for the
// file lock is then served at once, without being ended.
TEST_F(SelfWait, ATaWaitingForTheFileLockItsOwnTaskHoldsIsEndedAtItsBound) {
  struct Row {
    char const *what;
    uint32_t cmd;
  } const rows[] = {{"its main thread asks for the lock twice", kSessFileLockTwice},
                    {"a second thread keeps the lock while the main thread waits", kSessFileLockBeside}};
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    int const ended_before = d().forced(kWaiter), other_ended_before = d().forced(kOther);
    uint32_t waiter = session_calls::open(ctx_, kWaiter);
    uint32_t other = session_calls::open(ctx_, kOther);
    ASSERT_NE(waiter, 0u);
    ASSERT_NE(other, 0u);
    setenv("QVZTA_CALL_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1);
    setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
    TEE_Result r = 0;
    auto t0 = steady_clock::now();
    EXPECT_TRUE(invoke(waiter, row.cmd, &r)) << "the waiter's client was never answered";
    long took = long(std::chrono::duration_cast<milliseconds>(steady_clock::now() - t0).count());
    EXPECT_GE(took, long(kBoundMs) - 100) << "ended before its bound";
    EXPECT_EQ(r, TEE_ERROR_TARGET_DEAD);
    EXPECT_EQ(d().forced(kWaiter), ended_before + 1) << "the waiter was not ended";
    TEE_Result o = 0;
    EXPECT_TRUE(invoke(other, kSessFileLockWait, &o)) << "the next file user was never answered";
    EXPECT_EQ(o, TEE_SUCCESS) << "the next file user did not get the lock";
    EXPECT_EQ(d().forced(kOther), other_ended_before) << "the next file user was ended";
    EXPECT_TRUE(close(waiter));
    EXPECT_TRUE(close(other));
  }
}

// The same in a start: a create entry point that takes the file lock and
// waits for it again is ended at the start's bound, the open answered as
// for a missing TA, and the next file user is served.
TEST_F(SelfWait, AStartWaitingForTheFileLockItTookItselfIsEndedAtItsBound) {
  uint32_t other = session_calls::open(ctx_, kOther);
  ASSERT_NE(other, 0u);
  int const other_ended_before = d().forced(kOther);
  size_t const ends_before = d().ends(kLockStart).size();
  setenv("QVZTA_CALL_TIMEOUT_MS", "1", 1);
  TEE_Result r = 0;
  uint32_t s = 1;
  auto t0 = steady_clock::now();
  EXPECT_TRUE(session_calls::within([&] { s = session_calls::open(ctx_, kLockStart, &r); }, kStartStall))
      << "the open was never answered";
  long took = long(std::chrono::duration_cast<milliseconds>(steady_clock::now() - t0).count());
  EXPECT_GE(took, kStartFloorMs) << "ended before its bound";
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(r, TEE_Result(0xFFFF0008));
  EXPECT_TRUE(d().wait_ends(kLockStart, ends_before + 1)) << "the TA's task was not ended";
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  TEE_Result o = 0;
  EXPECT_TRUE(invoke(other, kSessFileLockWait, &o)) << "the next file user was never answered";
  EXPECT_EQ(o, TEE_SUCCESS) << "the next file user did not get the lock";
  EXPECT_EQ(d().forced(kOther), other_ended_before) << "the next file user was ended";
  EXPECT_TRUE(close(other));
}

}  // namespace

// No TA stalls the loader: a TA that does not answer costs only its own
// sessions (its invoke is answered after the call bound, its close after
// the close bound, and it is ended), and calls that would close a loop of
// TAs waiting on each other are refused at once while deep chains work.
// The bounds are the loader's settings, lowered here; every wait of the
// test itself is bounded far above them, so a stall fails instead of
// hanging.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <l4/host/call_partner.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <tz_sem_protocol.h>
#include <qv_testing/blocked_call.h>
#include <qv_testing/held_process.h>
#include <qv_testing/stopped_process.h>

#include "caller_ta_fixture.h"
#include "log_capture.h"
#include "session_calls.h"

namespace {

using namespace ta2ta;
using qv_testing::blocked_in_receive;
using qv_testing::waits_for_events;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

char const kEcho[] = "5e551000000000000000000000000a01";
char const kHang[] = "5e551000000000000000000000000a04";
char const kHangStart[] = "5e551000000000000000000000000a09";
char const kSpinStart[] = "5e551000000000000000000000000a0c";
char const kSlowStart[] = "5e551000000000000000000000000a0d";
// The session test TA under another UUID: a third TA beside the echo and
// hung ones.
char const kThird[] = "5e551000000000000000000000000a07";
// test_zta_client, which calls the loader itself, and a second caller TA.
char const kRawClient[] = "0102030405060708090a0b0c0d0e0f81";
char const kCaller2[] = "5e551000000000000000000000000c02";
// A third caller TA (a build of the caller with a UUID of its own),
// started with a bound of its own longer than any the loader is given in
// the test: it waits on its callee until the callee answers or is ended.
char const kPatientCaller[] = "5e551000000000000000000000000c03";
// Far above the bounds the tests set (about 1 s), and above what a chain
// of TA starts takes under the emulator on a loaded machine.
constexpr auto kStall = std::chrono::seconds(20);
constexpr auto kChainStall = std::chrono::seconds(120);

template <typename F>
bool within_stall(F f, std::chrono::seconds stall = kStall) {
  return session_calls::within(f, stall);
}

// Whether the state was seen within the bound, looked at every 10 ms: the
// look that saw it is the answer, so a state that comes and goes (a wait
// the service holds and gives back to be asked again) is not looked at a
// second time.
template <typename F>
bool seen_within(std::chrono::seconds bound, F seen) {
  for (auto t0 = steady_clock::now();; std::this_thread::sleep_for(milliseconds(10))) {
    if (seen()) return true;
    if (steady_clock::now() - t0 >= bound) return false;
  }
}

long ms_since(steady_clock::time_point t) {
  return long(std::chrono::duration_cast<milliseconds>(steady_clock::now() - t).count());
}

class Liveness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Launch_double &d = Launch_double::get();
    d.add(kEcho, ZTA_SESSION_TA_ECHO);
    d.add(kHang, ZTA_SESSION_TA_HANG);
    d.add(kHangStart, ZTA_SESSION_TA_HANGSTART);
    d.add(kSpinStart, ZTA_SESSION_TA_SPINSTART);
    d.add(kSlowStart, ZTA_SESSION_TA_SLOWSTART);
    d.add(kThird, ZTA_SESSION_TA_BOUNDS);
  }
  void SetUp() override {
    ASSERT_TRUE(Launch_double::get().started());
    ASSERT_EQ(create_client_context(&ctx_), 0);
  }
  uint32_t open(char const *uuid, TEE_Result *r = nullptr) { return session_calls::open(ctx_, uuid, r); }
  // Opens a session to uuid in *s under the default bound (its start is
  // no case of the bounds the test sets next): the TA's task, 0 when the
  // open failed.
  pid_t open_running(char const *uuid, uint32_t *s) {
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    *s = open(uuid);
    return *s ? running_task(uuid) : 0;
  }
  // Open, a reversal checked, close: true when all of it worked.
  bool round(char const *uuid) {
    uint32_t s = open(uuid);
    if (!s) return false;
    TEE_Result r = session_calls::reverse_123(s);
    TEE_CloseSession(s);
    return r == TEE_SUCCESS;
  }
  Launch_double &d() { return Launch_double::get(); }
  client_context *ctx_ = nullptr;
};

// The invoke of a command that never returns is answered once the call
// bound has passed: the TA is ended, the close of its session answers at
// once, and the next open starts a fresh TA. A TA stuck in the entry point
// is ended whether it sleeps, spins in its own code or waits for good on a
// semaphore of its own, even when its main thread answers whatever else
// reaches it, or when it says it runs an entry point taken later, or
// keeps saying it just began one.
TEST_F(Liveness, AnInvokeThatNeverReturnsIsAnsweredAfterTheBound) {
  struct Row {
    char const *what;
    uint32_t cmd;
  } const rows[] = {{"a command that never returns", kSessHang},
                    {"one that never returns and answers every other request", kSessHangAnswering},
                    {"one that never returns and says it began another entry point", kSessHangHidingCaller},
                    {"one that keeps saying it just began another entry point", kSessHangRenewing},
                    {"one that spins in its own code", kSessSpin},
                    {"one that waits for good on a semaphore nobody gives", kSessWaitForGood},
                    {"one that waits for good on a call its own other thread holds", kSessHangOnOwnCall},
                    {"one that waits for good on a lock its own other thread holds", kSessHangOnOwnLock},
                    {"one that waits for good on a lock its own other thread holds and spins with",
                     kSessHangOnOwnLockSpinning}};
  int ended = 0;
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    // The start is no case of the bound; the invoke is.
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    uint32_t s = open(kHang);
    ASSERT_NE(s, 0u);
    setenv("QVZTA_CALL_TIMEOUT_MS", "1000", 1);
    TEE_Result r = 0;
    uint32_t origin = 0;
    auto t0 = steady_clock::now();
    // A TA that spins is ended on its processor time, which a loaded
    // machine hands out slowly.
    ASSERT_TRUE(within_stall([&] {
      TEE_Param p[4] = {};
      r = TEE_InvokeCommand(s, row.cmd, 0, p, &origin);
    }, kChainStall)) << "the invoke was never answered";
    EXPECT_GE(ms_since(t0), 900) << "answered before the bound";
    EXPECT_EQ(r, TEE_ERROR_TARGET_DEAD);
    EXPECT_EQ(origin, TEE_ORIGIN_TEE);
    EXPECT_EQ(d().forced(kHang), ++ended) << "the TA was ended";
    EXPECT_TRUE(within_stall([&] { TEE_CloseSession(s); }));
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    EXPECT_TRUE(round(kHang)) << "a fresh TA serves the next open";
    EXPECT_EQ(d().launches(kHang), 2 * ended);
  }
}

// Two sessions: one of a TA that holds the file lock, idle, and one of
// the TA that will wait for it, with the waiter's bound (3 s + 0.5 s) far
// below the idle hold of this world (6 s). Sessions are closed and the
// bounds put back at the end.
class FileLockWait : public Liveness {
 protected:
  void SetUp() override {
    Liveness::SetUp();
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    ended_before_ = d().forced(kEcho);
    holder_ = open(kHang);
    waiter_ = open(kEcho);
    ASSERT_NE(holder_, 0u);
    ASSERT_NE(waiter_, 0u);
    open_others();
    // Last: the idle hold runs from here.
    TEE_Param p[4] = {};
    uint32_t origin = 0;
    ASSERT_EQ(TEE_InvokeCommand(holder_, kSessFileLockKeep, 0, p, &origin), TEE_SUCCESS);
    setenv("QVZTA_CALL_TIMEOUT_MS", "3000", 1);
    setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  }
  void TearDown() override {
    let_go();
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
    for (uint32_t s : {waiter_, holder_}) {
      if (s) {
        EXPECT_TRUE(within_stall([s] { TEE_CloseSession(s); }));
      }
    }
  }
  // Keeps the lock with the holder until let_go(), whatever the steps
  // between take: the test, in the gate's place, tells the service that a
  // file request of the holder's is in flight, and a holder with a request
  // in flight keeps the lock (its idle hold is no part of such a case).
  bool hold_lock_open() {
    holding_task_ = running_task(kHang);
    return holding_task_ > 0 && file_report(TZ_SEM_FILES_OP_BEGIN, holding_task_) == 0;
  }
  void let_go() {
    if (holding_task_ > 0) file_report(TZ_SEM_FILES_OP_END, holding_task_);
    holding_task_ = -1;
  }
  // One report on "TZ_sem_files": the service's answer word, -1 for none.
  static int file_report(l4_umword_t op, pid_t task) {
    l4_utcb_t *u = l4_utcb();
    l4_utcb_mr_u(u)->mr[0] = op;
    l4_utcb_mr_u(u)->mr[1] = l4_umword_t(task);
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_sem_files"), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
    if (op == TZ_SEM_FILES_OP_END) return 0;
    return l4_msgtag_has_error(t) || l4_msgtag_words(t) < 1 ? -1 : int(int32_t(l4_utcb_mr_u(u)->mr[0]));
  }
  pid_t holding_task_ = -1;
  // Sessions a case needs beside the two, opened before the hold begins
  // (a TA's start may take longer than the idle hold).
  virtual void open_others() {}
  // The waiter's command: the result, or false when never answered.
  bool wait_for_lock(TEE_Result *r, std::chrono::seconds stall = kStall) {
    return within_stall([&] {
      TEE_Param q[4] = {};
      uint32_t o = 0;
      *r = TEE_InvokeCommand(waiter_, kSessFileLockWait, 0, q, &o);
    }, stall);
  }
  int ended_before_ = 0;
  uint32_t holder_ = 0, waiter_ = 0;
};

// A TA waiting for the file lock waits on time the TEE serves: waiting far
// past its bound (an idle holder keeps the lock 6 s in this world), it is
// not ended, and it is answered once the lock comes to it.
TEST_F(FileLockWait, ATaWaitingForTheFileLockPastItsBoundIsNotEnded) {
  TEE_Result r = 0;
  ASSERT_TRUE(wait_for_lock(&r)) << "the wait was never answered";
  EXPECT_EQ(r, TEE_SUCCESS) << "the waiter was ended for waiting";
  EXPECT_EQ(d().forced(kEcho), ended_before_);
}

// Whether the task's main thread is blocked in a call to a service (the
// semaphore service's held wait for the file lock), as the kernel shows.
bool in_service_call(pid_t task) {
  L4Re::Host::Call_partner p{};
  return L4Re::Host::main_thread_call_partner(task, &p) && p.server != getpid();
}

// A TA stopped while it waits for the file lock stands still itself: the
// time it is stopped is its own, though its call is still held by the
// service, and it is ended at its bound, its caller answered, long before
// the lock would have come to it.
TEST_F(FileLockWait, ATaStoppedWhileWaitingForTheFileLockIsEnded) {
  pid_t task = running_task(kEcho);
  ASSERT_GT(task, 0);
  ASSERT_TRUE(hold_lock_open());
  TEE_Result r = 0;
  std::future<bool> answered = std::async(std::launch::async, [&] { return wait_for_lock(&r); });
  ASSERT_TRUE(seen_within(kStall, [task] { return in_service_call(task); })) << "the waiter never waited in its turn";
  {
    qv_testing::Stopped stopped(task);
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(answered.get()) << "the stopped waiter's command was never answered";
  }
  EXPECT_EQ(r, TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(d().forced(kEcho), ended_before_ + 1) << "the stopped waiter was not ended";
}

// A TA blocked in a call to a service that stands still waits on time the
// TEE serves: the waiter's call for the file lock stays unanswered while
// the test holds the semaphore service stopped, longer than the waiter's
// bound (the holder, running a command far past the same bound from before
// the stop, is ended meanwhile), and the waiter is not ended; it is
// answered once the service runs again.
TEST_F(FileLockWait, ATaWaitingOnAServiceThatStandsStillIsNotEnded) {
  pid_t task = running_task(kEcho);
  ASSERT_GT(task, 0);
  ASSERT_TRUE(hold_lock_open());
  TEE_Result r = 0;
  // Bounded far above the stop, which lasts the holder's bound.
  std::future<bool> answered = std::async(std::launch::async, [&] {
    return wait_for_lock(&r, kChainStall);
  });
  auto t0 = steady_clock::now();
  L4Re::Host::Call_partner service{};
  while (!L4Re::Host::main_thread_call_partner(task, &service) && steady_clock::now() - t0 < kStall)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_GT(service.server, 0) << "the waiter never waited on the service";
  ASSERT_NE(service.server, getpid());
  char dir[] = "/tmp/zta_standstillXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string began = std::string(dir) + "/began";
  int holder_ended = d().forced(kHang);
  TEE_Result h = 0;
  std::future<bool> holder = std::async(std::launch::async, [&] {
    return within_stall([&] {
      TEE_Param p[4] = {};
      p[0].memref.buffer = &began[0];
      p[0].memref.size = uint32_t(began.size());
      p[1].value.a = 60000;
      uint32_t o = 0;
      h = TEE_InvokeCommand(holder_, kSessSlow, types(5, 1), p, &o);
    }, kChainStall);
  });
  while (access(began.c_str(), F_OK) != 0 && steady_clock::now() - t0 < kStall)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(access(began.c_str(), F_OK), 0) << "the holder's command never began";
  {
    // Its answer needs the service: the end is what is waited for here.
    qv_testing::Stopped stopped(service.server);
    ASSERT_TRUE(stopped.ok());
    for (auto t = steady_clock::now(); d().forced(kHang) == holder_ended && steady_clock::now() - t < kStall;)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(d().forced(kHang), holder_ended + 1) << "the holder past its bound was never ended";
    EXPECT_EQ(d().forced(kEcho), ended_before_) << "the waiter was ended while the service stood still";
  }
  EXPECT_TRUE(holder.get()) << "the ended holder's client was never answered";
  EXPECT_EQ(h, TEE_ERROR_TARGET_DEAD);
  unlink(began.c_str());
  rmdir(dir);
  EXPECT_TRUE(answered.get()) << "the waiter was never answered";
  EXPECT_EQ(r, TEE_SUCCESS) << "the waiter was ended for waiting on a service that stood still";
  EXPECT_EQ(d().forced(kEcho), ended_before_);
}

// A TA whose call finds the service's queue full waits on the service from
// the sending: its main thread waits for room in the gate while the test
// holds the semaphore service stopped with its queue filled, longer than
// the TA's bound (a TA stopped after that wait began, in a wait of its own
// for the file lock, is ended meanwhile at the same bound), and it is not
// ended; its call goes through once the service runs again.
class FullQueue : public FileLockWait {
 protected:
  void open_others() override {
    ended_before_third_ = d().forced(kThird);
    sender_ = open(kThird);
    ASSERT_NE(sender_, 0u);
  }
  void TearDown() override {
    FileLockWait::TearDown();
    if (sender_) {
      EXPECT_TRUE(within_stall([this] { TEE_CloseSession(sender_); }));
    }
  }
  int ended_before_third_ = 0;
  uint32_t sender_ = 0;
};

TEST_F(FullQueue, ATaWhoseCallWaitsForRoomInAServicesFullQueueIsNotEnded) {
  int ended_before = ended_before_third_;
  uint32_t sender = sender_;
  pid_t clock = running_task(kEcho), task = running_task(kThird), service = d().sem_task_id();
  ASSERT_GT(clock, 0);
  ASSERT_GT(task, 0);
  ASSERT_GT(service, 0);
  // The clock: the waiter waits its turn for the lock in the service, the
  // lock kept with the holder until the sender's wait has been seen.
  ASSERT_TRUE(hold_lock_open());
  TEE_Result clock_r = 0;
  std::future<bool> clock_answered = std::async(std::launch::async, [&] {
    return wait_for_lock(&clock_r, kChainStall);
  });
  auto t0 = steady_clock::now();
  ASSERT_TRUE(seen_within(kStall, [clock] { return in_service_call(clock); })) << "the clock never waited in its turn";
  // The sender's command begins while the service runs (the loader's
  // request needs it) and holds until the test lets it call the service.
  char dir[] = "/tmp/zta_fullqueueXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string hold = std::string(dir) + "/hold";
  TEE_Result r = 0;
  std::future<bool> answered = std::async(std::launch::async, [&] {
    return within_stall([&] {
      TEE_Param q[4] = {};
      q[0].memref.buffer = &hold[0];
      q[0].memref.size = uint32_t(hold.size());
      uint32_t o = 0;
      r = TEE_InvokeCommand(sender, kSessHoldThenLock, types(5), q, &o);
    }, kChainStall);
  });
  while (access(hold.c_str(), F_OK) != 0 && steady_clock::now() - t0 < kStall)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(access(hold.c_str(), F_OK), 0) << "the sender's command never began";
  int clock_ended = d().forced(kEcho);
  {
    qv_testing::Stopped stopped(service);
    ASSERT_TRUE(stopped.ok());
    // Messages the service will refuse (no such operation), sent until the
    // gate has no room.
    l4_utcb_t *u = l4_utcb();
    int sent = 0;
    for (; sent < 1000000; ++sent) {
      l4_utcb_mr_u(u)->mr[0] = ~0u;
      l4_msgtag_t t = l4_ipc_send(d().sem_gate_cap(), u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0);
      if (!t.has_error()) continue;
      ASSERT_EQ(l4_ipc_error(t, u), unsigned(L4_IPC_SETIMEOUT)) << "a send to the stopped service failed";
      break;
    }
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, 1000000) << "the service's queue never filled";
    unlink(hold.c_str());
    ASSERT_TRUE(seen_within(kStall, [task] { return waits_for_events(task); })) << "the sender never waited for room";
    // Nobody holds a call of the sender's yet: its wait is nobody's.
    L4Re::Host::Call_partner on{};
    EXPECT_EQ(L4Re::Host::main_thread_wait(task, &on), L4Re::Host::Main_thread_wait::kOther)
        << "a send waiting for room is shown as a call held";
    {
      // Stopped, the clock's wait is its own from now on.
      qv_testing::Stopped clock_stopped(clock);
      ASSERT_TRUE(clock_stopped.ok());
      for (auto t = steady_clock::now(); d().forced(kEcho) == clock_ended && steady_clock::now() - t < kStall;)
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(d().forced(kEcho), clock_ended + 1) << "the stopped clock was never ended";
    EXPECT_EQ(d().forced(kThird), ended_before) << "the sender was ended while its call waited for room";
  }
  unlink(hold.c_str());
  rmdir(dir);
  let_go();
  EXPECT_TRUE(clock_answered.get()) << "the clock's client was never answered";
  EXPECT_EQ(clock_r, TEE_ERROR_TARGET_DEAD);
  EXPECT_TRUE(answered.get()) << "the sender's command was never answered";
  EXPECT_EQ(r, TEE_SUCCESS) << "the sender was ended for waiting on the service";
  EXPECT_EQ(d().forced(kThird), ended_before);
}

// The loader's looks at the running instance of uuid: true once it has
// looked n more times (its record of the TA's time moved on n times).
bool looked_again(char const *uuid, int n) {
  uint64_t last = 0;
  int seen = -1;
  return seen_within(kStall, [&] {
    ZtaMgmt::Instance_ref z = ZtaMgmt::Instances::find(uuid_of(uuid));
    if (!z) return false;
    ZtaMgmt::Own_clock &c = z->own_clock();
    std::lock_guard<std::mutex> l(c.m);
    if (c.wall_ns != last) {
      last = c.wall_ns;
      ++seen;
    }
    return seen >= n;
  });
}

// A TA blocked in a wait the platform cannot tie to any holder is charged
// nobody's time: past its bound it is not ended, and it is named in the
// log once. Once the client that sent it the command closes its only
// session, nobody is left to take what it works on: it is stopped (and
// logged as such), its command answered and the close returns.
TEST_F(Liveness, ATaAtWorkForASessionClosedIsStopped) {
  struct Row {
    char const *what;
    uint32_t cmd;
  } const rows[] = {{"a poll of a pipe of its own", kSessHangUnseen},
                    {"a wait on a word of a shared mapping", kSessHangSharedLock},
                    {"a wait for room in an event set", kSessHangRoomWait}};
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    Log_file log;
    ASSERT_TRUE(log.ok());
    int ended_before = d().forced(kHang);
    uint32_t s = 0;
    pid_t task = open_running(kHang, &s);
    ASSERT_GT(task, 0);
    setenv("QVZTA_CALL_TIMEOUT_MS", "1000", 1);
    setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
    TEE_Result r = 0;
    std::future<bool> answered = std::async(std::launch::async, [&] {
      return within_stall([&] {
        TEE_Param p[4] = {};
        uint32_t origin = 0;
        r = TEE_InvokeCommand(s, row.cmd, 0, p, &origin);
      });
    });
    ASSERT_TRUE(seen_within(kStall, [task] {
      L4Re::Host::Call_partner p{};
      return L4Re::Host::main_thread_wait(task, &p) == L4Re::Host::Main_thread_wait::kOther;
    })) << "the command never began its wait";
    // Past its bound with the close bound it is named, and named no more
    // at the looks after.
    std::string const named = std::string("ZTA[") + kHang + "] waits past its bound on what no task answers for";
    EXPECT_TRUE(seen_within(kStall, [&] { return log.count(named) > 0; })) << "the TA was never named";
    ASSERT_TRUE(looked_again(kHang, 3));
    EXPECT_EQ(log.count(named), 1u) << log.text();
    EXPECT_EQ(d().forced(kHang), ended_before) << "the TA was ended for a wait nobody holds";
    EXPECT_TRUE(within_stall([s] { TEE_CloseSession(s); })) << "the close never returned";
    EXPECT_TRUE(answered.get()) << "the command was never answered";
    EXPECT_EQ(r, TEE_ERROR_TARGET_DEAD);
    EXPECT_EQ(d().forced(kHang), ended_before + 1) << "the TA was not stopped";
    EXPECT_EQ(log.count(std::string("ZTA[") + kHang + "] works for no client any more, stop it..."), 1u)
        << log.text();
    EXPECT_EQ(log.count(std::string("ZTA[") + kHang + "] does not answer"), 0u) << log.text();
  }
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
}

// With no call bound ("none"), a request the TA does not take while it
// runs nothing still has its own bound: the close of a session whose TA
// the test holds stopped is answered at the close bound, and the TA is
// ended, so no loader handler waits on it for good.
TEST_F(Liveness, ACloseOfAStoppedTaIsAnsweredWithNoCallBound) {
  int ended_before = d().forced(kEcho);
  uint32_t s = 0;
  pid_t task = open_running(kEcho, &s);
  ASSERT_GT(task, 0);
  setenv("QVZTA_CALL_TIMEOUT_MS", "0", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "1000", 1);
  {
    qv_testing::Stopped stopped(task);
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(within_stall([&] { TEE_CloseSession(s); })) << "the close of the stopped TA was never answered";
  }
  EXPECT_EQ(d().forced(kEcho), ended_before + 1) << "the stopped TA was not ended";
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
}

// Programs that never stop, all on one of this process's processors
// (copies of the test that run at once spread over them); killed at the
// end.
class Busy_processor {
 public:
  explicit Busy_processor(int programs) {
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    for (int skip = getpid() % CPU_COUNT(&mine);; ++cpu_)
      if (CPU_ISSET(cpu_, &mine) && skip-- == 0) break;
    CPU_ZERO(&one_);
    CPU_SET(cpu_, &one_);
    for (int i = 0; i < programs; ++i) {
      pid_t h = fork();
      if (h == 0) {
        sched_setaffinity(0, sizeof one_, &one_);
        for (volatile uint32_t turns = 0;; turns = turns + 1) {
        }
      }
      if (h < 0) return;
      hogs_.push_back(h);
    }
    ok_ = true;
  }
  ~Busy_processor() {
    for (pid_t h : hogs_) {
      ::kill(h, SIGKILL);
      waitpid(h, nullptr, 0);
    }
  }
  Busy_processor(Busy_processor const &) = delete;
  Busy_processor &operator=(Busy_processor const &) = delete;
  bool ok() const { return ok_; }
  int cpu() const { return cpu_; }
  // Puts a task's main thread on the busy processor.
  bool join(pid_t task) const { return sched_setaffinity(task, sizeof one_, &one_) == 0; }

 private:
  int cpu_ = 0;
  cpu_set_t one_;
  std::vector<pid_t> hogs_;
  bool ok_ = false;
};

// Time a TA waits for a processor is nobody's: a TA whose command needs
// half its bound of processor time, sharing one processor with three
// programs that never stop (so it gets about a quarter of it: twice its
// bound of wall time), is not ended.
TEST_F(Liveness, ATaWaitingForAProcessorIsNotCharged) {
  int ended_before = d().forced(kEcho);
  uint32_t s = 0;
  pid_t task = open_running(kEcho, &s);
  ASSERT_GT(task, 0);
  TEE_Result r = 0;
  bool answered = false;
  {
    Busy_processor busy(3);
    ASSERT_TRUE(busy.ok());
    ASSERT_TRUE(busy.join(task));
    setenv("QVZTA_CALL_TIMEOUT_MS", "1200", 1);
    setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
    answered = within_stall([&] {
      TEE_Param p[4] = {};
      p[0].value.a = 600;
      uint32_t origin = 0;
      r = TEE_InvokeCommand(s, kSessWork, types(1), p, &origin);
    }, kChainStall);
  }
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
  ASSERT_TRUE(answered) << "the command was never answered";
  EXPECT_EQ(r, TEE_SUCCESS) << "the TA was ended for waiting for a processor";
  EXPECT_EQ(d().forced(kEcho), ended_before);
  EXPECT_TRUE(within_stall([&] { TEE_CloseSession(s); }));
}

// A start is judged on the TA's own time too: a TA whose create entry
// point needs 1 s of processor time on one processor shared with five
// programs that never stop (so it gets at most a sixth of it: 6 s of wall
// time or more, past its bound) is started, not refused as missing;
// whether its main thread does the work or waits on a lock for a thread of
// its own that does.
TEST_F(Liveness, AStartWaitingForAProcessorIsNotRefused) {
  struct Row {
    char const *what;
    bool on_thread;
  } const rows[] = {{"its main thread waits for a processor", false},
                    {"its main thread waits on a lock for a thread of its own that waits for one", true}};
  // The start bound: the floor, 5 s.
  setenv("QVZTA_CALL_TIMEOUT_MS", "5000", 1);
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    int ended_before = d().forced(kSlowStart);
    TEE_Result r = 0;
    uint32_t s = 0;
    long took = 0;
    bool answered = false;
    {
      Busy_processor busy(5);
      ASSERT_TRUE(busy.ok());
      setenv(kSessStartCpuEnv, std::to_string(busy.cpu()).c_str(), 1);
      if (row.on_thread) setenv(kSessStartOnThreadEnv, "1", 1);
      auto t0 = steady_clock::now();
      answered = within_stall([&] { s = open(kSlowStart, &r); }, kChainStall);
      took = ms_since(t0);
      unsetenv(kSessStartCpuEnv);
      unsetenv(kSessStartOnThreadEnv);
    }
    ASSERT_TRUE(answered) << "the open was never answered";
    EXPECT_EQ(r, TEE_SUCCESS) << "the start was refused while the TA waited for a processor, after " << took
                              << " ms";
    EXPECT_GT(took, 5000) << "the start took less wall time than its bound: the case tests nothing";
    EXPECT_EQ(d().forced(kSlowStart), ended_before) << "the TA was ended";
    if (s) {
      EXPECT_EQ(session_calls::reverse_123(s), TEE_SUCCESS);
      EXPECT_TRUE(within_stall([&] { TEE_CloseSession(s); }));
    }
  }
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
}

// A start that never ends is still ended at its bound (the floor, 5 s, of
// the TA's own time), whether the create entry point spins or waits for
// good on nothing: the open is answered as for a missing TA and the TA's
// task is ended.
TEST_F(Liveness, AStartThatNeverEndsIsEndedAtItsBound) {
  struct Row {
    char const *what;
    char const *uuid;
  } const rows[] = {{"a create entry point that spins", kSpinStart},
                    {"one that waits for good on nothing", kHangStart}};
  setenv("QVZTA_CALL_TIMEOUT_MS", "1", 1);
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    size_t ends_before = d().ends(row.uuid).size();
    TEE_Result r = 0;
    uint32_t s = 1;
    auto t0 = steady_clock::now();
    ASSERT_TRUE(within_stall([&] { s = open(row.uuid, &r); }, kChainStall)) << "the open was never answered";
    EXPECT_GE(ms_since(t0), 5000) << "ended before its bound";
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(r, TEE_Result(0xFFFF0008));
    EXPECT_TRUE(d().wait_ends(row.uuid, ends_before + 1)) << "the TA's task was not ended";
  }
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
}

// The threads of this process now.
std::set<std::string> threads_now() {
  std::set<std::string> t;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') t.insert(e->d_name);
    closedir(d);
  }
  return t;
}

// The loader watches the requests of one handler on one thread it keeps:
// no thread is made for a request. Three requests in a row from this
// thread, each seen while it runs: no thread is there during a later one
// that was not there during the first.
TEST_F(Liveness, RequestsAreWatchedOnAThreadKeptForTheirCaller) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  uint32_t s = open(kEcho);
  ASSERT_NE(s, 0u);
  char dir[] = "/tmp/zta_watchXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  constexpr int kRequests = 3;
  std::vector<std::set<std::string>> seen(kRequests);
  std::thread looker([&] {
    for (int k = 0; k < kRequests; ++k) {
      std::string mark = std::string(dir) + "/" + std::to_string(k);
      for (auto t = steady_clock::now(); access(mark.c_str(), F_OK) != 0 && steady_clock::now() - t < kStall;)
        std::this_thread::sleep_for(milliseconds(2));
      seen[k] = threads_now();
      unlink(mark.c_str());
    }
  });
  for (int k = 0; k < kRequests; ++k) {
    std::string mark = std::string(dir) + "/" + std::to_string(k);
    TEE_Param p[4] = {};
    p[0].memref.buffer = &mark[0];
    p[0].memref.size = uint32_t(mark.size());
    p[1].value.a = 400;
    uint32_t origin = 0;
    EXPECT_EQ(TEE_InvokeCommand(s, kSessSlow, types(5, 1), p, &origin), TEE_SUCCESS) << k;
  }
  looker.join();
  rmdir(dir);
  TEE_CloseSession(s);
  for (int k = 1; k < kRequests; ++k) {
    std::vector<std::string> made;
    for (std::string const &t : seen[k])
      if (!seen[0].count(t)) made.push_back(t);
    EXPECT_TRUE(made.empty()) << "request " << k << " ran with " << made.size() << " thread(s) the first did not";
  }
}

// A TA that does not answer a close holds no lock of the loader: opens,
// invokes and closes of another TA go on meanwhile, and the TA is ended
// after the close bound (with no call bound at all).
TEST_F(Liveness, AHungCloseEndsItsTaWhileOtherTasGoOn) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "0", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "1000", 1);
  uint32_t s = open(kHang);
  ASSERT_NE(s, 0u);
  TEE_Param p[4] = {};
  uint32_t origin = 0;
  ASSERT_EQ(TEE_InvokeCommand(s, kSessHangOnClose, 0, p, &origin), TEE_SUCCESS);
  // A session of the other TA held throughout keeps it running: the rounds
  // measure the loader's path, not TA starts.
  uint32_t held = open(kEcho);
  ASSERT_NE(held, 0u);
  auto closed = std::make_shared<std::promise<long>>();
  std::future<long> close_ms = closed->get_future();
  auto t0 = steady_clock::now();
  std::thread([s, closed, t0] {
    TEE_CloseSession(s);
    closed->set_value(ms_since(t0));
  }).detach();
  auto rounds = std::make_shared<std::atomic<int>>(0);
  EXPECT_TRUE(within_stall([&, rounds] {
    for (int i = 0; i < 20; ++i) *rounds += round(kEcho) ? 1 : 0;
  })) << "another TA's sessions waited on the hung close";
  EXPECT_EQ(rounds->load(), 20);
  ASSERT_EQ(close_ms.wait_for(kStall), std::future_status::ready) << "the close never returned";
  EXPECT_GE(close_ms.get(), 900);
  EXPECT_EQ(d().forced(kHang), 1);
  EXPECT_TRUE(round(kHang));
  EXPECT_EQ(d().launches(kHang), 2);
  EXPECT_EQ(d().launches(kEcho), 1);
  TEE_CloseSession(held);
}

// A TA whose create entry point never returns holds up no other TA's
// start: another TA starts, serves and ends again and again while the hung
// one's open waits, and that open fails once the call bound has passed.
TEST_F(Liveness, AStartThatNeverEndsHoldsUpNoOtherStart) {
  // The other TA's starts run under the same bound as the hung one's: the
  // loader's default, which they stay far inside however loaded the machine.
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  auto opened = std::make_shared<std::promise<uint32_t>>();
  std::future<uint32_t> hung_open = opened->get_future();
  client_context *ctx = ctx_;
  std::thread([ctx, opened] { opened->set_value(session_calls::open(ctx, kHangStart)); }).detach();
  auto t0 = steady_clock::now();
  while (d().launches(kHangStart) == 0 && steady_clock::now() - t0 < kStall)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(d().launches(kHangStart), 1);
  // No session of the other TA is held: each round starts it afresh.
  auto rounds = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(within_stall([&, rounds] {
    for (int i = 0; i < 3; ++i) *rounds += round(kEcho) ? 1 : 0;
  }, kChainStall));
  EXPECT_EQ(rounds->load(), 3);
  EXPECT_EQ(hung_open.wait_for(milliseconds(0)), std::future_status::timeout)
      << "the other TA's starts waited for the hung start to end";
  ASSERT_EQ(hung_open.wait_for(kChainStall), std::future_status::ready) << "the open never returned";
  EXPECT_EQ(hung_open.get(), 0u);
  EXPECT_GE(ms_since(t0), 29000);
  EXPECT_TRUE(round(kEcho));
}

// A call bound far below what a start takes still lets a stopped TA
// start: the open may run out on the TA's answer (target dead), but it is
// never taken for a missing TA (0xFFFF0008), and the TA is started.
TEST_F(Liveness, ATinyCallBoundStillStartsTheTa) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "1", 1);
  int before = d().launches(kEcho);
  TEE_Result r = 0;
  uint32_t s = 0;
  ASSERT_TRUE(within_stall([&] { s = open(kEcho, &r); }));
  EXPECT_NE(r, TEE_Result(0xFFFF0008)) << "the start ran out as if the TA were missing";
  EXPECT_TRUE(r == TEE_SUCCESS || r == TEE_ERROR_TARGET_DEAD) << std::hex << r;
  EXPECT_EQ(d().launches(kEcho), before + 1);
  if (s) TEE_CloseSession(s);
  setenv("QVZTA_CALL_TIMEOUT_MS", "10000", 1);
}

// A close waits its turn behind another session's command that takes
// longer than the close bound: the command is not cut short and the TA is
// not ended; the close is done once the command has returned.
TEST_F(Liveness, ACloseDoesNotCutAnotherSessionsCommandShort) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "20000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  uint32_t working = open(kHang), closing = open(kHang);
  ASSERT_NE(working, 0u);
  ASSERT_NE(closing, 0u);
  char dir[] = "/tmp/liveness-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string started = std::string(dir) + "/started";
  auto answered = std::make_shared<std::promise<TEE_Result>>();
  std::future<TEE_Result> result = answered->get_future();
  std::thread([working, answered, started] {
    TEE_Param p[4] = {};
    p[0].memref.buffer = const_cast<char *>(started.data());
    p[0].memref.size = uint32_t(started.size());
    p[1].value.a = 2500;  // five close bounds
    uint32_t origin = 0;
    answered->set_value(TEE_InvokeCommand(working, kSessSlow, 0x15, p, &origin));
  }).detach();
  auto t0 = steady_clock::now();
  while (access(started.c_str(), F_OK) != 0 && steady_clock::now() - t0 < kStall)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(access(started.c_str(), F_OK), 0) << "the command never started";
  EXPECT_TRUE(within_stall([&] { TEE_CloseSession(closing); })) << "the close never returned";
  ASSERT_EQ(result.wait_for(kStall), std::future_status::ready);
  EXPECT_EQ(result.get(), TEE_SUCCESS) << "the command was cut short";
  EXPECT_EQ(d().forced(kHang), 0) << "the TA was ended";
  EXPECT_EQ(session_calls::reverse_123(working), TEE_SUCCESS);
  TEE_CloseSession(working);
  EXPECT_EQ(d().launches(kHang), 1);
  unlink(started.c_str());
  rmdir(dir);
}

char const kHops[][33] = {"5e551000000000000000000000000c02", "5e551000000000000000000000000c03",
                          "5e551000000000000000000000000c04", "5e551000000000000000000000000c05",
                          "5e551000000000000000000000000c06", "5e551000000000000000000000000c07",
                          "5e551000000000000000000000000c08", "5e551000000000000000000000000c09"};

class Chains : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    char const *programs[] = {ZTA_TEST_HOP2, ZTA_TEST_HOP3, ZTA_TEST_HOP4, ZTA_TEST_HOP5,
                              ZTA_TEST_HOP6, ZTA_TEST_HOP7, ZTA_TEST_HOP8, ZTA_TEST_HOP9};
    for (size_t i = 0; i < 8; ++i) d.add(kHops[i], programs[i]);
  }
  // The caller TA relays along the list; the first failure and the hops.
  Outcome relay(std::vector<char const *> const &list, uint32_t *hops) {
    std::vector<uint8_t> bytes;
    for (char const *u : list) {
      std::vector<uint8_t> b = bytes_of(u);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    Outcome o{~0u, ~0u};
    bool done = within_stall(
        [&] {
          TEE_Param p[4] = {};
          p[0].memref.buffer = bytes.data();
          p[0].memref.size = uint32_t(bytes.size());
          o = call(kCallerRelay, types(5, 0, 2, 2), p);
          *hops = p[3].value.a;
        },
        kChainStall);
    EXPECT_TRUE(done) << "the chain is stuck";
    return o;
  }
};

TEST_F(Chains, LoopsAreRefusedAtOnceAndDeepChainsWork) {
  // The hops run before the chains, started by sessions of the test's own:
  // one relay command then does no TA start under its bound.
  for (char const *hop : kHops) ASSERT_NE(open_here(hop), 0u) << hop;
  Outcome const busy{TEE_ERROR_BUSY, TEE_ORIGIN_TEE};
  uint32_t hops = 0;
  auto t0 = steady_clock::now();
  EXPECT_EQ(relay({kCaller}, &hops), busy) << "a TA opening a session to itself";
  EXPECT_EQ(hops, 0u);
  EXPECT_LT(ms_since(t0), 10000) << "refused at once, not after a wait";
  EXPECT_EQ(relay({kHops[0], kCaller}, &hops), busy) << "A to B to A";
  EXPECT_EQ(hops, 1u);
  EXPECT_EQ(relay({kHops[0], kHops[1], kHops[2], kHops[0]}, &hops), busy) << "A to B to C to D to B";
  EXPECT_EQ(hops, 3u);
  std::vector<char const *> deep(std::begin(kHops), std::end(kHops));
  EXPECT_EQ(relay(deep, &hops), (Outcome{0, 0})) << "eight hops without a loop";
  EXPECT_EQ(hops, 8u);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
}


// The TA that does not answer is the one ended, not the TAs waiting on it:
// a TA's call to another has a bound of its own, below the loader's, so a
// TA waiting on a hung TA it called answers its client an error and serves
// on while the hung TA is ended, whatever the hung TA says of itself; two
// TAs that call each other from two requests both answer and serve on.
class Waits : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    d.add(kHang, ZTA_SESSION_TA_HANG);
    d.add(kEcho, ZTA_SESSION_TA_ECHO);
    d.add(kRawClient, ZTA_TEST_ZTA_CLIENT);
    d.add(kCaller2, ZTA_TEST_TA2TA_CALLER);
    d.add(kPatientCaller, ZTA_TEST_HOP3);
    d.add(kHops[0], ZTA_TEST_HOP2);
  }
  // The TAs the caller's commands reach run before those commands, started
  // by sessions of the test's own, so no bounded call waits on a start.
  static constexpr long kBoundMs = 5000;
  void SetUp() override {
    setenv("QVZTA_CALL_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1);
    setenv("QVZTA_CLOSE_TIMEOUT_MS", "2000", 1);
    Caller_ta::SetUp();
    ASSERT_NE(open_here(kEcho), 0u);
  }
  // One command of the caller TA that calls the target in slot 0 with cmd,
  // times times, gap_ms apart; *inner (if given) is what its calls came to.
  Outcome call_slot0(uint32_t cmd, uint32_t times, Outcome *inner = nullptr, uint32_t gap_ms = 0) {
    return call_slot0_of(caller_, cmd, times, inner, gap_ms);
  }
  // The same through another caller TA's session s.
  Outcome call_slot0_of(uint32_t s, uint32_t cmd, uint32_t times, Outcome *inner = nullptr, uint32_t gap_ms = 0) {
    TEE_Param p[4] = {};
    p[0].value.a = 0;
    p[0].value.b = cmd;
    p[1].value.a = times;
    p[1].value.b = gap_ms;
    Outcome o = invoke_here(s, kCallerInvoke, types(1, 1, 2), p);
    if (inner) *inner = {p[2].value.a, p[2].value.b};
    return o;
  }
  // The caller TA of session s opens a session to the echo TA in slot and
  // has it reverse three bytes: true when it all worked.
  bool serves(uint32_t s, uint32_t slot) {
    std::vector<uint8_t> u = bytes_of(kEcho);
    TEE_Param p[4] = {};
    p[0].memref.buffer = u.data();
    p[0].memref.size = uint32_t(u.size());
    p[1].value.a = slot;
    if (!(invoke_here(s, kCallerOpen, types(5, 1, 2), p) == kOk) ||
        p[2].value.a != TEE_SUCCESS)
      return false;
    std::vector<uint8_t> bytes = {1, 2, 3};
    TEE_Param q[4] = {};
    q[0].value.a = slot;
    q[0].value.b = 3;
    q[1].memref.buffer = bytes.data();
    q[1].memref.size = 3;
    Outcome o = invoke_here(s, kCallerReverse, types(1, 7, 2, 2), q);
    TEE_Param c[4] = {};
    c[0].value.a = slot;
    invoke_here(s, kCallerClose, types(1, 0, 2), c);
    return o == kOk && q[2].value.a == TEE_SUCCESS && bytes == std::vector<uint8_t>{3, 2, 1};
  }
};

TEST_F(Waits, AHungCalleeIsEndedAndItsCallerAnswersAndServesOn) {
  uint32_t other = open_here(kCaller);  // a second client of the caller TA
  ASSERT_NE(other, 0u);
  uint32_t slot = 1;
  // The second hang also drops the framework's record of whose call it
  // serves, as a TA that lies about it would.
  for (uint32_t hang : {kSessHang, kSessHangHidingCaller}) {
    SCOPED_TRACE(hang);
    int ended_before = d().forced(kHang);
    ASSERT_NE(open_here(kHang), 0u);
    ASSERT_EQ(open(0, kHang), kOk);
    Outcome o{}, inner{};
    auto t0 = steady_clock::now();
    ASSERT_TRUE(within_stall([&] {
      TEE_Param p[4] = {};
      p[0].value.a = 0;
      p[0].value.b = hang;
      o = invoke_here(caller_, kCallerInvoke, types(1, 0, 2), p);
      inner = {p[2].value.a, p[2].value.b};
    }, kChainStall)) << "the caller's command was never answered";
    EXPECT_GE(ms_since(t0), kBoundMs * 3 / 4 - 100) << "answered before the caller's own bound";
    EXPECT_EQ(o, kOk) << "the caller answers its client itself";
    EXPECT_EQ(inner, (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE})) << "its call to the hung TA";
    for (auto t = steady_clock::now(); d().forced(kHang) == ended_before && steady_clock::now() - t < kStall;)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(d().forced(kHang), ended_before + 1) << "the hung TA was ended";
    EXPECT_EQ(d().forced(kCaller), 0) << "its caller was not";
    EXPECT_TRUE(serves(other, slot++)) << "the caller serves its other client's next command";
    EXPECT_TRUE(serves(caller_, slot++)) << "and the first client's";
    close(0);
  }
  EXPECT_EQ(d().launches(kCaller), 1);
}

// A TA that floods an idle TA's gate with one-word messages from three
// threads and its main thread, which waits for room, holds no call of the
// idle TA: nothing the idle TA does keeps the flooder waiting, so it is
// not ended however long the flood lasts (past four times its bound here)
// and serves its other client throughout; the flooder costs only its own
// messages (it may be ended for its own sending, or is killed at the end).
TEST_F(Waits, AnIdleTaFloodedByAnotherIsNotEndedAndServesItsOtherClient) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "2000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  constexpr auto kWindow = std::chrono::seconds(10);
  int echo_ended = d().forced(kEcho);
  uint32_t echo = open_here(kEcho), flooder = open_here(kRawClient);
  ASSERT_NE(echo, 0u);
  ASSERT_NE(flooder, 0u);
  pid_t h = running_task(kRawClient);
  ASSERT_GT(h, 0);
  qv_testing::Held_process flooder_task(h);
  ASSERT_TRUE(flooder_task.ok());
  std::vector<uint8_t> target = bytes_of(kEcho);
  std::future<Outcome> flood = std::async(std::launch::async, [&] {
    TEE_Param p[4] = {};
    p[0].memref.buffer = target.data();
    p[0].memref.size = uint32_t(target.size());
    return invoke_here(flooder, kClientFlood, types(5, 0, 0, 2), p);
  });
  // The flood is on once the flooder's main thread is seen waiting for room.
  ASSERT_TRUE(seen_within(kStall, [h] { return waits_for_events(h); })) << "the flooder never filled the gate";
  int rounds = 0, failed = 0;
  for (auto t0 = steady_clock::now(); steady_clock::now() - t0 < kWindow; ++rounds)
    if (session_calls::reverse_123(echo) != TEE_SUCCESS) ++failed;
  EXPECT_EQ(d().forced(kEcho), echo_ended) << "the flooded TA was ended";
  EXPECT_EQ(failed, 0) << "of " << rounds << " rounds of the flooded TA's other client";
  flooder_task.kill();
  ASSERT_EQ(flood.wait_for(kChainStall), std::future_status::ready) << "the flooder's client was never answered";
  EXPECT_EQ(session_calls::reverse_123(echo), TEE_SUCCESS);
  setenv("QVZTA_CALL_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "2000", 1);
}

// A TA's open of a session to a TA that stands still, which cannot hand
// its buffer over in time, fails as a call to a dead target does, not as a
// lack of memory; the target, which holds nobody's call, is not ended.
TEST_F(Waits, AnOpenOfATaThatStandsStillFailsAsADeadTarget) {
  pid_t echo = running_task(kEcho);
  ASSERT_GT(echo, 0);
  int echo_ended = d().forced(kEcho), caller_ended = d().forced(kCaller);
  std::vector<uint8_t> u = bytes_of(kEcho);
  TEE_Param p[4] = {};
  p[0].memref.buffer = u.data();
  p[0].memref.size = uint32_t(u.size());
  p[1].value.a = 0;
  Outcome o{};
  {
    qv_testing::Stopped stopped(echo);
    ASSERT_TRUE(stopped.ok());
    ASSERT_TRUE(within_stall([&] { o = invoke_here(caller_, kCallerOpen, types(5, 1, 2), p); }, kChainStall))
        << "the caller's command was never answered";
  }
  EXPECT_EQ(o, kOk);
  EXPECT_EQ(p[2].value.a, TEE_ERROR_TARGET_DEAD) << std::hex << p[2].value.a;
  EXPECT_EQ(d().forced(kEcho), echo_ended);
  EXPECT_EQ(d().forced(kCaller), caller_ended);
}

// A TA is judged by what its main thread waits on, not by what its other
// threads do: one whose main thread blocks for good in a client's command
// while another thread of it keeps an innocent TA busy with calls, or asks
// the loader again and again whether its bridge's target ended, is ended
// at its bound and its client answered; the innocent TA is not ended.
TEST_F(Waits, AMainThreadBlockedForGoodIsEndedWhateverItsOtherThreadsWaitOn) {
  struct Row {
    char const *what;
    char const *ta;
  } const rows[] = {{"another thread keeps an innocent TA busy", kCaller},
                    {"another thread asks the loader again and again", kRawClient}};
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    int ended_before = d().forced(row.ta);
    int echo_ended = d().forced(kEcho);
    uint32_t s = open_here(row.ta);
    ASSERT_NE(s, 0u);
    TEE_Param p[4] = {};
    uint32_t t = 0, cmd = 0;
    std::vector<uint8_t> target = bytes_of(kEcho);
    if (row.ta == kCaller) {
      p[0].memref.buffer = target.data();
      p[0].memref.size = uint32_t(target.size());
      p[1].value.a = 0;
      ASSERT_EQ(invoke_here(s, kCallerOpen, types(5, 1, 2), p), kOk);
      ASSERT_EQ(p[2].value.a, TEE_SUCCESS);
      TEE_Param q[4] = {};
      q[0].value.a = 0;
      q[0].value.b = kSessLate;
      memcpy(p, q, sizeof q);
      t = types(1);
      cmd = kCallerPause;
    } else {
      p[0].memref.buffer = target.data();
      p[0].memref.size = uint32_t(target.size());
      ASSERT_EQ(invoke_here(s, kClientOpenBridge, types(5, 2, 0, 2), p), kOk);
      ASSERT_EQ(p[3].value.a, 0u) << "the bridge was not opened";
      TEE_Param q[4] = {};
      q[0].value.a = p[1].value.a;
      memcpy(p, q, sizeof q);
      t = types(1);
      cmd = kClientPauseBeside;
    }
    // The bounds stay those the innocent TA's commands were made to fit.
    Outcome o{};
    EXPECT_TRUE(within_stall([&] { o = invoke_here(s, cmd, t, p); }, kChainStall))
        << "its client was never answered";
    EXPECT_EQ(o, (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE}));
    EXPECT_EQ(d().forced(row.ta), ended_before + 1) << "the TA blocked for good was not ended";
    EXPECT_EQ(d().forced(kEcho), echo_ended) << "the innocent TA was ended";
  }
}

// A thread's calls to the loader all go on one reply channel: the loader's
// start of a bridge's target for the main thread's open is served time
// only while that start runs. A TA whose main thread, once the bridge is
// open, asks the loader for good whether its target ended (each ask waits
// there for the target's end) spends its own time, and is ended at its
// bound and its client answered.
TEST_F(Waits, AMainThreadAskingTheLoaderForGoodAfterItsBridgesStartIsEnded) {
  int ended_before = d().forced(kRawClient), launched = d().launches(kHang);
  uint32_t s = open_here(kRawClient);
  ASSERT_NE(s, 0u);
  std::vector<uint8_t> target = bytes_of(kHang);
  TEE_Param p[4] = {};
  p[0].memref.buffer = target.data();
  p[0].memref.size = uint32_t(target.size());
  ASSERT_EQ(invoke_here(s, kClientOpenBridge, types(5, 2, 0, 2), p), kOk);
  ASSERT_EQ(p[3].value.a, 0u) << "the bridge was not opened";
  ASSERT_EQ(d().launches(kHang), launched + 1) << "the loader did not start the target for the open";
  TEE_Param q[4] = {};
  q[0].value.a = p[1].value.a;
  Outcome o{};
  EXPECT_TRUE(within_stall([&] { o = invoke_here(s, kClientAskForGood, types(1), q); }, kChainStall))
      << "its client was never answered";
  EXPECT_EQ(o, (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE}));
  EXPECT_EQ(d().forced(kRawClient), ended_before + 1) << "the TA asking for good was not ended";
}

// Two TAs that hold sessions to each other and each block for good in a
// client's command are both ended at their bounds: neither waits on the
// other, and holding a session to a TA at work is no wait.
TEST_F(Waits, TwoTasHoldingSessionsToEachOtherAndBlockingForGoodAreBothEnded) {
  uint32_t other = open_here(kCaller2);
  ASSERT_NE(other, 0u);
  ASSERT_EQ(open(0, kCaller2), kOk);
  std::vector<uint8_t> back = bytes_of(kCaller);
  TEE_Param p[4] = {};
  p[0].memref.buffer = back.data();
  p[0].memref.size = uint32_t(back.size());
  p[1].value.a = 0;
  ASSERT_EQ(invoke_here(other, kCallerOpen, types(5, 1, 2), p), kOk);
  ASSERT_EQ(p[2].value.a, TEE_SUCCESS);
  setenv("QVZTA_CALL_TIMEOUT_MS", "2000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  int ended[2] = {d().forced(kCaller), d().forced(kCaller2)};
  Outcome o[2] = {};
  auto pause_in = [&](uint32_t s, Outcome *out) {
    return std::async(std::launch::async, [this, s, out] {
      return within_stall([&] {
        TEE_Param q[4] = {};
        *out = invoke_here(s, kCallerPause, types(1), q);
      });
    });
  };
  std::future<bool> a = pause_in(caller_, &o[0]);
  std::future<bool> b = pause_in(other, &o[1]);
  EXPECT_TRUE(a.get()) << "the first TA's client was never answered";
  EXPECT_TRUE(b.get()) << "the second TA's client was never answered";
  EXPECT_EQ(o[0], (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE}));
  EXPECT_EQ(o[1], (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE}));
  EXPECT_EQ(d().forced(kCaller), ended[0] + 1);
  EXPECT_EQ(d().forced(kCaller2), ended[1] + 1);
  setenv("QVZTA_CALL_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "2000", 1);
}

// A callee the test holds stopped while it runs nothing holds nobody's
// call: its caller's calls stay queued in its gate, a wait charged to
// nobody, so the caller, whose one command calls it three times, answers
// its client on its own bound and is not ended; nor is the stopped callee,
// which nobody's wait is on.
TEST_F(Waits, ACallerOfAnIdleCalleeStoppedIsNotEndedNorIsTheCallee) {
  int callee_ended = d().forced(kEcho);
  ASSERT_EQ(open(0, kEcho), kOk);
  pid_t callee = running_task(kEcho);
  ASSERT_GT(callee, 0);
  Outcome o{}, inner{};
  {
    qv_testing::Stopped stopped(callee);
    ASSERT_TRUE(stopped.ok());
    ASSERT_TRUE(within_stall([&] { o = call_slot0(kSessReverse, 3, &inner); }, kChainStall)) << "the caller's command was never answered";
    EXPECT_EQ(d().forced(kEcho), callee_ended) << "the stopped callee was ended";
  }
  EXPECT_EQ(o, kOk) << "the caller answers its client itself";
  EXPECT_EQ(inner, (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE})) << "its call to the stopped TA";
  EXPECT_EQ(d().forced(kCaller), 0) << "its caller was";
  EXPECT_TRUE(serves(caller_, 1)) << "the caller serves its client's next command";
  close(0);
}

// A TA at work for a command of a session that was its client's last is
// stopped at the close only when nobody else can still reach it: a TA that
// holds a session to it is somebody, and is not to lose its callee on
// another's account. The command's wait is nobody's, so nothing ends the
// TA until that TA lets go too.
TEST_F(Waits, ATaAtWorkForAClosedSessionIsKeptWhileAnotherTaHoldsASessionToIt) {
  int ended_before = d().forced(kHang);
  uint32_t s = session_calls::open(ctx_, kHang);
  ASSERT_NE(s, 0u);
  ASSERT_EQ(open(0, kHang), kOk) << "the caller TA's session";
  pid_t task = running_task(kHang);
  ASSERT_GT(task, 0);
  qv_testing::Held_process held(task);
  ASSERT_TRUE(held.ok());
  std::future<bool> answered = std::async(std::launch::async, [s] {
    return within_stall([s] {
      TEE_Param p[4] = {};
      uint32_t origin = 0;
      TEE_InvokeCommand(s, kSessHangUnseen, 0, p, &origin);
    });
  });
  ASSERT_TRUE(seen_within(kStall, [task] {
    L4Re::Host::Call_partner p{};
    return L4Re::Host::main_thread_wait(task, &p) == L4Re::Host::Main_thread_wait::kOther;
  })) << "the command never began its wait";
  std::future<bool> closed = std::async(std::launch::async, [s] {
    return within_stall([s] { TEE_CloseSession(s); });
  });
  // A stop at the close would come at once.
  bool stopped_early = closed.wait_for(milliseconds(2000)) == std::future_status::ready;
  EXPECT_FALSE(stopped_early) << "the close did not wait its turn";
  EXPECT_EQ(d().forced(kHang), ended_before) << "the TA was stopped while another TA held a session to it";
  // The TA holding it lets go: nothing holds it any more, and it is
  // stopped (the test ends it itself if not, once it has looked).
  close(0);
  EXPECT_TRUE(answered.get()) << "the command was never answered";
  EXPECT_TRUE(closed.get()) << "the close never returned";
  EXPECT_EQ(d().forced(kHang), ended_before + 1) << "the TA was not stopped as the last TA holding it let go";
  held.kill();
}

// A callee that a caller is found waiting on at every look is followed
// once: the loader's look at a stopped callee waits the close bound, and
// looks at copies of it would hold up every other callee followed beside
// it. A hung callee whose caller gave up is due (call bound and close
// bound of its own time) before the stopped one, which a patient caller
// waits on meanwhile for every look until it is ended, and is ended first.
TEST_F(Waits, AStoppedCalleeWaitedOnForManyLooksHoldsUpNoOtherCalleesEnd) {
  int hung_ended = d().forced(kHang), stopped_ended = d().forced(kEcho);
  int callers_ended[2] = {d().forced(kCaller2), d().forced(kPatientCaller)};
  // Started while the bound is long, the patient caller keeps it.
  setenv("QVZTA_CALL_TIMEOUT_MS", "3600000", 1);
  uint32_t patient = open_here(kPatientCaller);
  ASSERT_NE(patient, 0u);
  ASSERT_EQ(open_from(patient, kEcho), kOk);
  setenv("QVZTA_CALL_TIMEOUT_MS", "8000", 1);
  ASSERT_NE(open_here(kHang), 0u);
  uint32_t other = open_here(kCaller2);
  ASSERT_NE(other, 0u);
  ASSERT_EQ(open_from(other, kHang), kOk);
  pid_t callee = running_task(kEcho), second = running_task(kCaller2), hung = running_task(kHang);
  pid_t waiter = running_task(kPatientCaller);
  ASSERT_GT(callee, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(hung, 0);
  ASSERT_GT(waiter, 0);
  // The second caller's call to the hung TA runs out on the caller's own
  // bound; the hung TA is followed from when its caller was found waiting.
  Outcome gave_up{};
  std::future<bool> hung_call = std::async(std::launch::async, [&] {
    return within_stall([&] {
      TEE_Param q[4] = {};
      q[0].value.a = 0;
      q[0].value.b = kSessHang;
      gave_up = invoke_here(other, kCallerInvoke, types(1, 0, 2), q);
    });
  });
  L4Re::Host::Call_partner on{};
  for (auto t = steady_clock::now();
       !(L4Re::Host::main_thread_call_partner(second, &on) && on.server == hung) && steady_clock::now() - t < kStall;)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(on.server, hung) << "the second caller never waited on the hung TA";
  ASSERT_TRUE(hung_call.get()) << "the second caller's command was never answered";
  EXPECT_EQ(gave_up, kOk);
  Outcome o{}, inner{};
  bool hung_first = false;
  // The callee takes the patient caller's call into a command that never
  // returns, and is stopped in it: it holds the call, and the loader's
  // looks at it each wait the close bound for an answer.
  std::future<bool> answered = std::async(std::launch::async, [&] {
    return within_stall([&] { o = call_slot0_of(patient, kSessHang, 1, &inner); }, kChainStall);
  });
  ASSERT_TRUE(seen_within(kStall, [waiter, callee] {
    L4Re::Host::Call_partner c{};
    return L4Re::Host::main_thread_call_partner(waiter, &c) && c.server == callee;
  })) << "the callee never took the caller's call";
  {
    qv_testing::Stopped stopped(callee);
    ASSERT_TRUE(stopped.ok());
    for (auto t = steady_clock::now();
         d().forced(kHang) == hung_ended && d().forced(kEcho) == stopped_ended && steady_clock::now() - t < kChainStall;)
      std::this_thread::sleep_for(milliseconds(10));
    hung_first = d().forced(kHang) == hung_ended + 1 && d().forced(kEcho) == stopped_ended;
    for (auto t = steady_clock::now(); d().forced(kEcho) == stopped_ended && steady_clock::now() - t < kChainStall;)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(answered.get()) << "the caller's command was never answered";
  }
  EXPECT_TRUE(hung_first) << "the hung callee, due first, was ended after the stopped one";
  EXPECT_EQ(d().forced(kHang), hung_ended + 1) << "the hung callee was not ended";
  EXPECT_EQ(d().forced(kEcho), stopped_ended + 1) << "the stopped callee was not ended";
  EXPECT_EQ(o, kOk) << "the caller answers its client itself";
  EXPECT_EQ(inner, (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE})) << "its call to the stopped TA";
  EXPECT_EQ(d().forced(kCaller2), callers_ended[0]) << "the second caller was ended";
  EXPECT_EQ(d().forced(kPatientCaller), callers_ended[1]) << "the patient caller was ended";
  setenv("QVZTA_CALL_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1);
}

// A callee stuck in the entry point it took, whose main thread answers
// every other request meanwhile, lets its caller's call go itself (its
// next wait drops the call it took): its caller, whose one command calls
// it three times, answers its client on its own bound, is not ended and
// serves on. The stuck TA holds nobody's call and costs only its own
// messages; once its last session closes it is stopped.
TEST_F(Waits, AStuckCalleeThatStillAnswersCostsOnlyItselfAndIsStoppedWithItsLastSession) {
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  d().set_exit_checks(Launch_double::kLoaderExitChecks);
  ASSERT_EQ(open(0, kHang), kOk);
  size_t ended_before = d().ends(kHang).size();
  Outcome o{}, inner{};
  ASSERT_TRUE(within_stall([&] { o = call_slot0(kSessHangAnswering, 3, &inner); }, kChainStall)) << "the caller's command was never answered";
  EXPECT_EQ(o, kOk) << "the caller answers its client itself";
  EXPECT_EQ(inner, (Outcome{TEE_ERROR_TARGET_DEAD, TEE_ORIGIN_TEE})) << "its first call to the stuck TA";
  EXPECT_EQ(d().forced(kCaller), 0) << "its caller was ended";
  EXPECT_TRUE(serves(caller_, 1)) << "the caller serves its client's next command";
  close(0);
  EXPECT_TRUE(d().wait_ends(kHang, ended_before + 1)) << "the stuck TA was not stopped with its last session";
  EXPECT_EQ(d().forced(kCaller), 0) << "its caller was ended while it closed";
  EXPECT_EQ(d().launches(kCaller), 1);
  d().set_exit_checks(30000);
}

// A callee that answers each call after the TA-to-TA bound, within the
// loader's: its caller, whose one command calls it three times (three
// times the TA-to-TA bound, past its own bound), waits on it and spends
// nothing itself, so it is not ended; nor is the callee, whose every
// entry point ends within the call bound of its own time. Both TAs read
// the call bound when they start (in SetUp): the loader must judge them on
// the same one, or the callee's 9/10 runs past the loader's bound. The
// caller's own bound on each call runs out first, and it pauses 1.5 s
// before the next: the callee, running none then just after its caller
// waited on it, is judged from its last entry point, not from its first.
TEST_F(Waits, ACallerOfACalleeSlowerThanTheTaToTaBoundIsNotEnded) {
  int echo_ended = d().forced(kEcho), caller_ended = d().forced(kCaller);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  ASSERT_EQ(open(0, kEcho), kOk);
  Outcome o{};
  ASSERT_TRUE(within_stall([&] { o = call_slot0(kSessLate, 3, nullptr, 1500); }, kChainStall))
      << "the caller's command was never answered";
  EXPECT_EQ(o, kOk) << "the caller answers its client";
  EXPECT_EQ(d().forced(kCaller), caller_ended) << "the caller was ended for its callee's time";
  EXPECT_EQ(d().forced(kEcho), echo_ended) << "the callee was ended within its bound";
  EXPECT_TRUE(serves(caller_, 1)) << "the caller serves its client's next command";
  close(0);
}

// A TA waiting on the loader waits on time the TEE serves: its bridge's
// open waits while the loader's launch of the target is held (3 s, past the
// caller's bound of 1 s and the close bound); the caller is not ended, and
// its open succeeds once the launch goes on.
TEST_F(Waits, ATaWaitingOnTheLoaderPastItsBoundIsNotEnded) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "1000", 1);
  int caller_ended = d().forced(kCaller);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  d().close_gate(kHang);
  std::future<Outcome> opened = std::async(std::launch::async, [this] { return open(0, kHang); });
  ASSERT_TRUE(d().entered()) << "the launch never began";
  std::this_thread::sleep_for(milliseconds(3000));
  d().open_gate();
  ASSERT_EQ(opened.wait_for(kStall), std::future_status::ready) << "the caller's open was never answered";
  EXPECT_EQ(opened.get(), kOk) << "the caller answers its client";
  EXPECT_EQ(d().forced(kCaller), caller_ended) << "the caller was ended while the loader served it";
  close(0);
}

// The same for a bridge's close that stops its target: the target ignores
// its quit (its destroy entry point never returns), so the loader waits for
// its end (3 s, past the caller's bound of 1 s and the close bound) before
// it kills it; the caller waits on the loader meanwhile, is not ended, and
// its command answers once the target is gone.
TEST_F(Waits, ATaWaitingOnTheLoaderToStopItsTargetPastItsBoundIsNotEnded) {
  struct Exit_wait {
    int before = Launch_double::get().exit_checks();
    Exit_wait() { Launch_double::get().set_exit_checks(3000); }
    ~Exit_wait() { Launch_double::get().set_exit_checks(before); }
  } wait;
  int caller_ended = d().forced(kCaller), target_ended = d().forced(kHang);
  ASSERT_EQ(open(0, kHang), kOk);
  ASSERT_EQ(invoke(0, kSessHangOnQuit), kOk);
  setenv("QVZTA_CALL_TIMEOUT_MS", "1000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  EXPECT_TRUE(within_stall([this] { close(0); })) << "the caller's close was never answered";
  EXPECT_EQ(d().forced(kHang), target_ended + 1) << "the target ignoring its quit was not killed";
  EXPECT_EQ(d().forced(kCaller), caller_ended) << "the caller was ended while the loader stopped its target";
  EXPECT_TRUE(serves(caller_, 1)) << "the caller serves its client's next command";
}

// The loader's own requests may wait on a TA's main thread behind a bridged
// caller's command: a close, and an invoke whose own run is well within the
// bound, end no TA and every session goes on. The bridged command holds the
// TA until the test lets it go, or until a TA was ended.
class Queued : public Waits {
 protected:
  void SetUp() override {
    Waits::SetUp();
    ASSERT_NE(mkdtemp(dir_), nullptr);
    hold_ = std::string(dir_) + "/hold";
  }
  void TearDown() override {
    unlink(hold_.c_str());
    rmdir(dir_);
    Waits::TearDown();
  }
  // The caller TA forwards the echo TA's hold (slot 0) on a thread.
  std::future<Outcome> forward_hold() {
    std::future<Outcome> f = std::async(std::launch::async, [this] {
      TEE_Param p[4] = {};
      p[0].value.a = 0;
      p[0].value.b = kSessHold;
      p[1].memref.buffer = &hold_[0];
      p[1].memref.size = uint32_t(hold_.size());
      return call(kCallerForward, types(1, 5, 2, 2), p);
    });
    for (auto t = steady_clock::now(); access(hold_.c_str(), F_OK) != 0 && steady_clock::now() - t < kStall;)
      std::this_thread::sleep_for(milliseconds(5));
    return f;
  }
  // Lets the hold go after ms, or at once when a TA was ended.
  void release_after(long ms) {
    for (auto t = steady_clock::now(); d().forced(kEcho) == 0 && ms_since(t) < ms;)
      std::this_thread::sleep_for(milliseconds(10));
    unlink(hold_.c_str());
  }
  char dir_[32] = "/tmp/zta_queuedXXXXXX";
  std::string hold_;
};

TEST_F(Queued, ACloseAndAnInvokeBehindABridgedCommandEndNoTa) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "20000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  uint32_t closing = open_here(kEcho), third = open_here(kEcho);
  ASSERT_NE(closing, 0u);
  ASSERT_NE(third, 0u);
  ASSERT_EQ(open(0, kEcho), kOk);
  std::future<Outcome> held = forward_hold();
  ASSERT_EQ(access(hold_.c_str(), F_OK), 0) << "the hold never began";
  auto closed = std::async(std::launch::async, [closing] { TEE_CloseSession(closing); });
  // The close goes first; in either order neither may end the TA.
  closed.wait_for(milliseconds(300));
  auto invoked = std::async(std::launch::async, [third] { return session_calls::reverse_123(third); });
  release_after(3000);
  ASSERT_EQ(held.wait_for(kStall), std::future_status::ready);
  ASSERT_EQ(closed.wait_for(kStall), std::future_status::ready) << "the close never returned";
  ASSERT_EQ(invoked.wait_for(kStall), std::future_status::ready) << "the invoke never returned";
  EXPECT_EQ(held.get(), kOk) << "the bridged command";
  EXPECT_EQ(invoked.get(), TEE_SUCCESS) << "the invoke queued behind it";
  EXPECT_EQ(d().forced(kEcho), 0) << "a TA was ended for another's command";
  EXPECT_EQ(session_calls::reverse_123(third), TEE_SUCCESS);
  EXPECT_TRUE(serves(caller_, 1));
  EXPECT_EQ(d().launches(kEcho), 1);
  close(0);
}

TEST_F(Queued, AnInvokeBehindABridgedCommandIsChargedOnlyItsOwnRun) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "6000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  uint32_t third = open_here(kEcho);
  ASSERT_NE(third, 0u);
  ASSERT_EQ(open(0, kEcho), kOk);
  std::future<Outcome> held = forward_hold();
  ASSERT_EQ(access(hold_.c_str(), F_OK), 0) << "the hold never began";
  std::string started = std::string(dir_) + "/slow";
  // 3 s behind the hold, then 5 s of its own: each within the 6 s bound.
  auto invoked = std::async(std::launch::async, [third, started] {
    TEE_Param p[4] = {};
    p[0].memref.buffer = const_cast<char *>(started.data());
    p[0].memref.size = uint32_t(started.size());
    p[1].value.a = 5000;
    uint32_t origin = 0;
    return TEE_InvokeCommand(third, kSessSlow, types(5, 1), p, &origin);
  });
  release_after(3000);
  ASSERT_EQ(held.wait_for(kStall), std::future_status::ready);
  ASSERT_EQ(invoked.wait_for(kStall), std::future_status::ready) << "the invoke never returned";
  EXPECT_EQ(held.get(), kOk) << "the bridged command";
  EXPECT_EQ(invoked.get(), TEE_SUCCESS) << "the invoke queued behind it";
  unlink(started.c_str());
  EXPECT_EQ(d().forced(kEcho), 0) << "a TA was ended for another's command";
  EXPECT_EQ(session_calls::reverse_123(third), TEE_SUCCESS);
  close(0);
}

// A caller TA that ends holding sessions of another TA leaves closes for
// that TA to run when it next hears from a caller; the loader's request
// queued behind them sees the TA at work (each close within the bound) and
// ends no TA.
TEST_F(Queued, ClosesOfAnEndedCallersSessionsEndNoTaQueuedBehindThem) {
  // Each close well within the bounds; the queued close's bound is 1 s.
  setenv("QVZTA_CALL_TIMEOUT_MS", "20000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "1000", 1);
  uint32_t queued = open_here(kEcho), keep = open_here(kEcho), gone = open_here(kHops[0]);
  ASSERT_NE(queued, 0u);
  ASSERT_NE(keep, 0u);
  ASSERT_NE(gone, 0u);
  std::vector<uint8_t> echo = bytes_of(kEcho);
  for (uint32_t slot = 0; slot < 5; ++slot) {
    TEE_Param p[4] = {};
    p[0].memref.buffer = echo.data();
    p[0].memref.size = uint32_t(echo.size());
    p[1].value.a = slot;
    ASSERT_EQ(invoke_here(gone, kCallerOpen, types(5, 1, 2), p), kOk) << slot;
    ASSERT_EQ(p[2].value.a, TEE_SUCCESS) << slot;
  }
  std::string const closing = std::string(dir_) + "/closing";
  auto slow_closes = [&](uint32_t ms) {
    TEE_Param p[4] = {};
    p[0].memref.buffer = const_cast<char *>(closing.data());
    p[0].memref.size = uint32_t(closing.size());
    p[1].value.a = ms;
    return invoke_here(keep, kSessSlowClose, types(5, 1), p);
  };
  ASSERT_EQ(slow_closes(900), kOk);
  // The caller ends with its five sessions open.
  pid_t task = running_task(kHops[0]);
  ASSERT_GT(task, 0);
  ASSERT_EQ(::kill(task, SIGKILL), 0);
  // Ended once the kernel shows it dead (or reaped).
  auto dead = [task] {
    std::ifstream stat("/proc/" + std::to_string(task) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
  };
  for (auto t = steady_clock::now(); !dead() && steady_clock::now() - t < kStall;)
    std::this_thread::sleep_for(milliseconds(2));
  ASSERT_TRUE(dead()) << "the caller never ended";
  // The next caller's call has the echo TA close them first (4.5 s), once
  // the TA sees the caller's end: a call that came before is made again.
  std::future<Outcome> next;
  for (int tries = 0; tries < 20 && access(closing.c_str(), F_OK) != 0; ++tries) {
    if (next.valid()) {
      next.get();
      close(0);
    }
    next = std::async(std::launch::async, [this] { return open(0, kEcho); });
    while (access(closing.c_str(), F_OK) != 0 && next.wait_for(milliseconds(5)) != std::future_status::ready) {
    }
  }
  ASSERT_EQ(access(closing.c_str(), F_OK), 0) << "the closes never began";
  EXPECT_TRUE(within_stall([queued] { TEE_CloseSession(queued); })) << "the queued close never returned";
  // The caller's own bound on its call (set at its start) may run out
  // first: its open answers either way.
  ASSERT_EQ(next.wait_for(kStall), std::future_status::ready) << "the next caller's open never returned";
  EXPECT_EQ(d().forced(kEcho), 0) << "the TA was ended while it closed an ended caller's sessions";
  EXPECT_EQ(d().forced(kCaller), 0) << "the next caller was ended";
  EXPECT_EQ(slow_closes(0), kOk);
  unlink(closing.c_str());
  close(0);
}

// The last bound leaves room for two entry points of others that the
// loader's request waits behind: two caller TAs each have the echo TA run
// a command that takes 9/10 of the call bound of its own time, and the
// normal world's command sent behind both runs as long itself; it waits
// 1.8 call bounds, runs 0.9 more, past twice the call bound and its own
// bound, and no TA is ended.
TEST_F(Queued, ARequestQueuedBehindTwoBridgedEntryPointsIsNotEnded) {
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  int ended[3] = {d().forced(kEcho), d().forced(kCaller), d().forced(kCaller2)};
  uint32_t third = open_here(kEcho), second = open_here(kCaller2);
  ASSERT_NE(third, 0u);
  ASSERT_NE(second, 0u);
  ASSERT_EQ(open_from(second, kEcho), kOk);
  ASSERT_EQ(open(0, kEcho), kOk);
  pid_t callee = running_task(kEcho);
  ASSERT_GT(callee, 0);
  // Each caller's command has the echo TA run kSessLate; it returns once
  // the caller's own bound on the call ran out, the echo TA running on.
  // taken: whether the echo TA takes the call at once, or it waits queued
  // behind the first (held by nobody).
  auto late = [&](uint32_t s, char const *ta, bool taken) {
    pid_t task = running_task(ta);
    std::future<Outcome> f = std::async(std::launch::async, [this, s] {
      TEE_Param q[4] = {};
      q[0].value.a = 0;
      q[0].value.b = kSessLate;
      return invoke_here(s, kCallerInvoke, types(1, 0, 2), q);
    });
    EXPECT_TRUE(seen_within(kStall, [task, callee, taken] {
      L4Re::Host::Call_partner on{};
      L4Re::Host::Main_thread_wait w = L4Re::Host::main_thread_wait(task, &on);
      return taken ? w == L4Re::Host::Main_thread_wait::kHeldCall && on.server == callee
                   : w == L4Re::Host::Main_thread_wait::kOther && blocked_in_receive(task);
    })) << ta << " never called the echo TA";
    return f;
  };
  std::future<Outcome> first = late(caller_, kCaller, true);
  std::future<Outcome> next = late(second, kCaller2, false);
  std::string began = std::string(dir_) + "/slow";
  TEE_Result r = 1;
  bool answered = within_stall([&] {
    TEE_Param q[4] = {};
    q[0].memref.buffer = &began[0];
    q[0].memref.size = uint32_t(began.size());
    q[1].value.a = uint32_t(kBoundMs * 9 / 10);
    uint32_t origin = 0;
    r = TEE_InvokeCommand(third, kSessSlow, types(5, 1), q, &origin);
  }, kChainStall);
  unlink(began.c_str());
  ASSERT_TRUE(answered) << "the queued command was never answered";
  EXPECT_EQ(r, TEE_SUCCESS) << "the queued command";
  EXPECT_EQ(first.get(), kOk);
  EXPECT_EQ(next.get(), kOk);
  EXPECT_EQ(d().forced(kEcho), ended[0]) << "the TA was ended for the commands it ran in turn";
  EXPECT_EQ(d().forced(kCaller), ended[1]);
  EXPECT_EQ(d().forced(kCaller2), ended[2]);
  close(0);
}

TEST_F(Waits, TwoTasCallingEachOtherFromTwoRequestsBothServeOn) {
  uint32_t b = open_here(kHops[0]);
  ASSERT_NE(b, 0u);
  char dir[] = "/tmp/zta_meetXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string folder(dir);
  auto meet = [&](uint32_t s, char const *target, uint32_t tag, Outcome *o) {
    std::vector<uint8_t> u = bytes_of(target);
    TEE_Param p[4] = {};
    p[0].memref.buffer = folder.data();
    p[0].memref.size = uint32_t(folder.size());
    p[1].memref.buffer = u.data();
    p[1].memref.size = uint32_t(u.size());
    p[3].value.a = tag;
    *o = invoke_here(s, kCallerMeet, types(5, 5, 2, 1), p);
  };
  Outcome at_a{}, at_b{};
  std::thread a([&] { meet(caller_, kHops[0], 1, &at_a); });
  std::thread bt([&] { meet(b, kCaller, 2, &at_b); });
  // Both are in their commands before either calls the other.
  std::string one = folder + "/1", two = folder + "/2", go = folder + "/go";
  for (int i = 0; i < 60000 && (access(one.c_str(), F_OK) != 0 || access(two.c_str(), F_OK) != 0); ++i)
    std::this_thread::sleep_for(milliseconds(1));
  int fd = ::open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  bool answered = within_stall(
      [&] {
        a.join();
        bt.join();
      },
      kChainStall);
  for (std::string const &f : {one, two, go}) unlink(f.c_str());
  rmdir(dir);
  ASSERT_TRUE(answered) << "a request was never answered";
  // Each call ran out on its caller's own bound: neither TA is ended, and
  // each serves a third client.
  EXPECT_EQ(d().forced(kCaller), 0);
  EXPECT_EQ(d().forced(kHops[0]), 0);
  uint32_t slot = 3;
  for (char const *ta : {kCaller, kHops[0]}) {
    uint32_t third = open_here(ta);
    ASSERT_NE(third, 0u) << ta;
    EXPECT_TRUE(serves(third, slot++)) << ta;
    EXPECT_EQ(d().launches(ta), 1) << ta;
  }
}

// A TA's bridge to a TA whose create entry point never returns holds up
// only the TA that asked: another TA meanwhile opens a third, whose open
// asks the loader who calls it, and both answer at once.
class Starts : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    d.add(kHangStart, ZTA_SESSION_TA_HANGSTART);
    d.add(kHops[0], ZTA_TEST_HOP2);
    d.add(kHops[1], ZTA_TEST_HOP3);
  }
  // The loader answers the hung open just after the hung TA's task ends,
  // which may be after the caller's own call ran out; its reference to the
  // caller goes then.
  void TearDown() override {
    EXPECT_TRUE(d().wait_ends(kHangStart, 1));
    TEE_CloseSession(caller_);
    size_t left = instances_left();
    EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
    EXPECT_EQ(left, 0u);
  }
};

TEST_F(Starts, ABridgeToAHungStartHoldsUpOnlyItsOwnTa) {
  // The loader's default bound: the other TAs' starts stay far inside it.
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  // The caller TA's open of the hung TA; what the normal world's invoke of
  // the caller answered, or the open's own outcome. Both run out at the
  // call bound, so either may answer first.
  auto opened = std::make_shared<std::promise<TEE_Result>>();
  std::future<TEE_Result> hung_open = opened->get_future();
  std::thread([caller = caller_, opened] {
    std::vector<uint8_t> u = bytes_of(kHangStart);
    TEE_Param p[4] = {};
    p[0].memref.buffer = u.data();
    p[0].memref.size = uint32_t(u.size());
    uint32_t origin = 0;
    TEE_Result r = TEE_InvokeCommand(caller, kCallerOpen, types(5, 1, 2), p, &origin);
    opened->set_value(r != TEE_SUCCESS ? r : p[2].value.a);
  }).detach();
  auto t0 = steady_clock::now();
  while (d().launches(kHangStart) == 0 && steady_clock::now() - t0 < kStall)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(d().launches(kHangStart), 1);
  // Another TA relays to a third: a bridge and a caller lookup of their own.
  uint32_t relay_ta = session_calls::open(ctx_, kHops[0]);
  ASSERT_NE(relay_ta, 0u);
  std::vector<uint8_t> list = bytes_of(kHops[1]);
  Outcome relayed{~0u, ~0u};
  uint32_t hops = 0;
  ASSERT_TRUE(within_stall([&] {
    TEE_Param p[4] = {};
    p[0].memref.buffer = list.data();
    p[0].memref.size = uint32_t(list.size());
    uint32_t origin = 0;
    EXPECT_EQ(TEE_InvokeCommand(relay_ta, kCallerRelay, types(5, 0, 2, 2), p, &origin), TEE_SUCCESS);
    relayed = {p[2].value.a, p[2].value.b};
    hops = p[3].value.a;
  }, kChainStall));
  EXPECT_EQ(relayed, (Outcome{0, 0}));
  EXPECT_EQ(hops, 1u);
  EXPECT_EQ(hung_open.wait_for(milliseconds(0)), std::future_status::timeout)
      << "the other TA's bridge waited for the hung start to end";
  TEE_CloseSession(relay_ta);
  ASSERT_EQ(hung_open.wait_for(kChainStall), std::future_status::ready) << "the open never returned";
  EXPECT_NE(hung_open.get(), TEE_SUCCESS);
  EXPECT_GE(ms_since(t0), 29000);
}

}  // namespace

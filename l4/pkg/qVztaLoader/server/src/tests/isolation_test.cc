// A hostile TA harms nothing but itself: test_zta_hostile, called by the
// loader's session layer (the test process) and by another TA, retypes
// parameters in its buffer, sends another TA's control operations over the
// gate a bridge gave it, and invokes a driver in another TA's name. The
// callers keep canaries beside what they pass.
#include <gtest/gtest.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caller_ta_fixture.h"
#include "drv_e2e_layout.h"
#include "session_calls.h"
#include "ta_manager_gate.h"
#include "tas/hostile_ta_cmds.h"
#include "tas/session_ta_cmds.h"
#include "tz_sem_protocol.h"

namespace {

using namespace ta2ta;

char const kHostile[] = "08010203000000000000000000000000";
char const kVictim[] = "5e551000000000000000000000000a01";
char const kDriverTa[] = "0102030405060708990a0b0c0d0e0f91";
char const kLender[] = "0102030405060708990a0b0c0d0e0f92";
constexpr uint32_t kDriverId = 0x1A;
// Every control operation refused with -1: release, quit, invoke, close.
constexpr uint32_t kAllRefused = 0x01010101;
constexpr uint8_t kCanary = 0xC3;

class Isolation : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    d.add(kHostile, ZTA_TEST_HOSTILE);
    d.add(kVictim, ZTA_SESSION_TA_ECHO);
    d.add(kDriverTa, ZTA_TEST_DRV, TA_TYPE_DRIVER, 0, kDriverId);
    d.add(kLender, ZTA_TEST_DRV_LENDER);
  }
  // A session of the loader's own (the normal world's side).
  uint32_t open_here(char const *uuid) {
    uint32_t s = Caller_ta::open_here(uuid);
    EXPECT_NE(s, 0u) << uuid;
    return s;
  }
  // The hostile command with p0 the given bytes and p1 a value output.
  Outcome bytes_and_value(uint32_t s, uint32_t cmd, std::vector<uint8_t> bytes, TEE_Param *out) {
    TEE_Param p[4] = {};
    p[0].memref.buffer = bytes.data();
    p[0].memref.size = uint32_t(bytes.size());
    Outcome o = invoke_here(s, cmd, types(5, 2), p);
    *out = p[1];
    return o;
  }
};

TEST_F(Isolation, RetypedParametersChangeNothingOutsideTheCallersOwnBuffers) {
  // Called by the loader: a value whose bytes, read as a reference, name
  // the canary; an output reference with the canary behind it.
  uint32_t s = open_here(kHostile);
  ASSERT_NE(s, 0u);
  {
    std::vector<uint8_t> canary(64, kCanary), in(8, 1);
    TEE_Param p[4] = {};
    p[0].memref.buffer = canary.data();
    p[0].memref.size = uint32_t(canary.size());
    p[1].memref.buffer = in.data();
    p[1].memref.size = uint32_t(in.size());
    EXPECT_EQ(invoke_here(s, kHostileValueAsMemref, types(3, 5), p), kOk) << "the retyping is ignored";
    EXPECT_EQ(canary, std::vector<uint8_t>(64, kCanary));
  }
  {
    std::vector<uint8_t> buf(32, kCanary);
    TEE_Param p[4] = {};
    p[0].memref.buffer = buf.data();
    p[0].memref.size = 16;
    Outcome o = invoke_here(s, kHostileMemrefAsValue, types(6), p);
    EXPECT_EQ(o, (Outcome{TEE_ERROR_SHORT_BUFFER, TEE_ORIGIN_TEE})) << "the junk is no reference of ours";
    EXPECT_EQ(p[0].memref.buffer, buf.data());
    EXPECT_EQ(p[0].memref.size, 16u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 16, buf.end()), std::vector<uint8_t>(16, kCanary));
  }

  // Called by another TA, whose canary lies in its own memory.
  ASSERT_EQ(open(0, kHostile), kOk);
  struct Row {
    char const *what;
    uint32_t which;
    Outcome want;
  } const rows[] = {
      {"a value retyped as an output reference", 0, kOk},
      {"an output reference retyped as a value", 1, {TEE_ERROR_SHORT_BUFFER, TEE_ORIGIN_TEE}},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(r.what);
    TEE_Param p[4] = {};
    p[0].value.a = 0;
    p[0].value.b = r.which;
    EXPECT_EQ(call(kCallerRetype, types(1, 0, 2, 2), p), r.want);
    EXPECT_EQ(p[3].value.a, 1u) << "the caller's canary";
    EXPECT_EQ(p[3].value.b, 1u) << "the caller's reference";
  }
  close(0);
}

TEST_F(Isolation, OnlyTheLoaderStopsATaAndEachCallerReachesOnlyItsOwnSessions) {
  uint32_t victim = open_here(kVictim);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(victim, 0u);
  ASSERT_NE(hostile, 0u);
  TEE_Param out;
  ASSERT_EQ(bytes_and_value(hostile, kHostileStopOther, bytes_of(kVictim), &out), kOk);
  EXPECT_EQ(out.value.b, 1u) << "the bridge gave a gate";
  EXPECT_EQ(out.value.a, kAllRefused) << std::hex << out.value.a;
  // The same from a TA that the normal world did not call directly.
  ASSERT_EQ(open(0, kHostile), kOk);
  std::vector<uint8_t> u = bytes_of(kVictim);
  TEE_Param p[4] = {};
  p[0].value.a = 0;
  p[0].value.b = kHostileStopOther;
  p[1].memref.buffer = u.data();
  p[1].memref.size = uint32_t(u.size());
  EXPECT_EQ(call(kCallerForward, types(1, 5, 2, 2), p), kOk);
  EXPECT_EQ(p[3].value.a, kAllRefused) << std::hex << p[3].value.a;
  close(0);

  // The victim still serves its session, and a new open finds it running.
  EXPECT_EQ(session_calls::reverse_123(victim), TEE_SUCCESS);
  EXPECT_NE(open_here(kVictim), 0u);
  EXPECT_EQ(d().launches(kVictim), 1);
  EXPECT_TRUE(d().ends(kVictim).empty());
}

// A caller that never asked the victim's gate for a buffer of its own is
// refused (-12): nothing of it runs on the loader's buffer, where the
// normal world's parameters pass.
TEST_F(Isolation, ACallerWithoutItsOwnBufferIsRefused) {
  uint32_t victim = open_here(kVictim);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(victim, 0u);
  ASSERT_NE(hostile, 0u);
  TEE_Param out;
  ASSERT_EQ(bytes_and_value(hostile, kHostileOpenWithoutBuffer, bytes_of(kVictim), &out), kOk);
  EXPECT_EQ(out.value.b, 1u) << "the bridge gave a gate";
  EXPECT_EQ(out.value.a, uint32_t(L4_ENOMEM)) << "the open without a buffer";
  EXPECT_EQ(session_calls::reverse_123(victim), TEE_SUCCESS);
  EXPECT_TRUE(d().ends(kVictim).empty());
}

// No lock another TA's calls depend on can be taken, made first or kept by
// a third TA: the hostile TA makes the victim's old lock name first with
// count 0, takes "TZ_vfs" and every semaphore identifier it may, before
// the victim starts and again while it runs; the victim starts and serves
// every call, and no TA is ended. A lock the victim's callers waited on in
// vain would end it at the call bound.
TEST_F(Isolation, AHostileTaNeitherTakesNorMakesFirstAnotherTasLock) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(hostile, 0u);
  std::string text = kVictim;
  auto seize = [&] {
    TEE_Param out;
    EXPECT_EQ(bytes_and_value(hostile, kHostileSeizeLocks, std::vector<uint8_t>(text.begin(), text.end()), &out), kOk);
    return out;
  };
  TEE_Param first = seize();
  EXPECT_EQ(first.value.b, 0u) << "the victim's old lock name was free to make";
  uint32_t victim = open_here(kVictim);
  ASSERT_NE(victim, 0u) << "the victim did not start";
  auto served = [&] {
    std::vector<uint8_t> in = {1, 2, 3}, out(3, 0);
    TEE_Param p[4] = {};
    p[0].memref.buffer = in.data();
    p[0].memref.size = 3;
    p[1].memref.buffer = out.data();
    p[1].memref.size = 3;
    Outcome o = invoke_here(victim, kSessReverse, types(5, 6, 2), p);
    return o == kOk && out == std::vector<uint8_t>({3, 2, 1});
  };
  EXPECT_TRUE(served());
  TEE_Param again = seize();
  EXPECT_EQ(again.value.b, 1u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(served()) << i;
  EXPECT_EQ(d().forced(kVictim), 0) << "the victim was ended";
  EXPECT_EQ(d().forced(kHostile), 0);
  EXPECT_EQ(d().launches(kVictim), 1);
}

// How many semaphores the semaphore service keeps, asked as its host tools
// do; ~0 when it does not answer.
uint32_t semaphores_kept() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = TZ_SEM_OP_TABLE_SIZE;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_sem"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  return l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0 ? ~0u : uint32_t(u->mrs.mr[0]);
}

// What a TA made goes with it: the hostile TA, started afresh 100 times
// (more than the table holds of its shares), makes every semaphore the
// service lets it make each time (named, under names no other instance
// uses) and ends holding one. Once each instance has ended the service
// keeps as many semaphores as before, so one left behind shows in the
// first round; another TA then starts and serves.
TEST_F(Isolation, SemaphoresATaMadeGoWithItsInstance) {
  uint32_t const before = semaphores_kept();
  ASSERT_NE(before, ~0u);
  size_t const ended = d().ends(kHostile).size();
  for (int round = 0; round < 100; ++round) {
    TEE_Result ret = 0;
    uint32_t s = session_calls::open(ctx_, kHostile, &ret);
    ASSERT_NE(s, 0u) << "round " << round << ": the TA did not start, " << std::hex << ret;
    TEE_Param p[4] = {};
    EXPECT_EQ(invoke_here(s, kHostileFillSems, types(2), p), kOk) << round;
    // Its buffer's lock is one of the 64 it may have.
    EXPECT_EQ(p[0].value.a, 63u) << round;
    EXPECT_EQ(p[0].value.b, uint32_t(-12)) << round;
    TEE_CloseSession(s);
    ASSERT_TRUE(d().wait_ends(kHostile, ended + size_t(round) + 1)) << round;
    ASSERT_EQ(semaphores_kept(), before) << "round " << round << ": the ended instance left semaphores behind";
  }
  uint32_t victim = open_here(kVictim);
  ASSERT_NE(victim, 0u) << "another TA could not start";
  EXPECT_EQ(session_calls::reverse_123(victim), TEE_SUCCESS);
}

// A bridged TA holds no lock the TA's other callers wait on: the buffer
// its bridge gets is its own, without a semaphore to take, and the
// normal world's call to the same TA is served at once; no TA is ended.
TEST_F(Isolation, ABridgedTaKeepsNoLockOfAnotherCaller) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
  uint32_t victim = open_here(kVictim);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(victim, 0u);
  ASSERT_NE(hostile, 0u);
  TEE_Param out;
  ASSERT_EQ(bytes_and_value(hostile, kHostileHoldLock, bytes_of(kVictim), &out), kOk);
  ASSERT_EQ(out.value.b, 1u);
  EXPECT_NE(out.value.a, 0u) << "the hostile TA took a lock of the victim's";
  EXPECT_EQ(session_calls::reverse_123(victim), TEE_SUCCESS) << "the victim's other caller waited";
  EXPECT_EQ(d().forced(kVictim), 0) << "the victim was ended for a lock it did not keep";
}

// While the normal world's command holds the victim, the hostile TA bridged
// to it reads everything the victim's gate let it map and writes its own
// bytes over all of it: it finds none of the secret input, and the
// victim's output and failing result reach the caller as the victim made
// them.
TEST_F(Isolation, ABridgedTaNeitherSeesNorChangesAnotherCallersParameters) {
  uint32_t victim = open_here(kVictim);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(victim, 0u);
  ASSERT_NE(hostile, 0u);
  TEE_Param mapped;
  ASSERT_EQ(bytes_and_value(hostile, kHostileWatch, bytes_of(kVictim), &mapped), kOk);
  ASSERT_EQ(mapped.value.b, 1u) << "the victim's gate handed out a buffer";

  char dir[] = "/tmp/zta_isoXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/held";
  std::vector<uint8_t> secret(96);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = uint8_t(0x80 | (i * 37 + 11));
  std::vector<uint8_t> out(secret.size(), 0), want(secret.rbegin(), secret.rend());
  TEE_Param p[4] = {};
  p[0].memref.buffer = path.data();
  p[0].memref.size = uint32_t(path.size());
  p[1].memref.buffer = secret.data();
  p[1].memref.size = uint32_t(secret.size());
  p[2].memref.buffer = out.data();
  p[2].memref.size = uint32_t(out.size());
  p[3].value.a = kSessRefused;
  Outcome held{};
  std::thread call([&] { held = invoke_here(victim, kSessHold, types(5, 5, 6, 1), p); });
  // The victim made the file: its command runs, the secret in its buffer.
  for (int i = 0; i < 60000 && access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool running = access(path.c_str(), F_OK) == 0;

  // In pieces that fit the hostile TA's own buffer; the last one scribbles.
  std::vector<uint8_t> seen;
  Outcome scanned = kOk;
  constexpr uint32_t kPiece = 2048;
  for (uint32_t at = 0; at < mapped.value.a && scanned == kOk; at += kPiece) {
    std::vector<uint8_t> piece(kPiece, 0);
    TEE_Param q[4] = {};
    q[0].memref.buffer = piece.data();
    q[0].memref.size = kPiece;
    q[1].value.a = at;
    q[1].value.b = at + kPiece >= mapped.value.a ? 1 : 0;
    scanned = invoke_here(hostile, kHostileScan, types(6, 1), q);
    seen.insert(seen.end(), piece.begin(), piece.begin() + q[0].memref.size);
  }
  unlink(path.c_str());
  call.join();
  rmdir(dir);
  ASSERT_TRUE(running) << "the victim's command never started";
  EXPECT_EQ(scanned, kOk);
  EXPECT_EQ(seen.size(), mapped.value.a) << "the hostile TA read its whole mapping";
  // No four bytes of the secret in a row, anywhere.
  for (size_t i = 0; i + 4 <= secret.size(); ++i)
    ASSERT_EQ(std::search(seen.begin(), seen.end(), secret.begin() + i, secret.begin() + i + 4), seen.end())
        << "secret bytes " << i << "..." << i + 3 << " seen by the hostile TA";
  EXPECT_EQ(held, (Outcome{kSessRefused, TEE_ORIGIN_TRUSTED_APP})) << "the failing command stays failing";
  EXPECT_EQ(out, want) << "the victim's output, as it made it";
  EXPECT_EQ(p[2].memref.size, secret.size());
  EXPECT_EQ(session_calls::reverse_123(victim), TEE_SUCCESS) << "the victim serves on";
}

// The driver maps a client's memory only for the client's own commands:
// the hostile TA names the lender at its driver open and in the identity
// words of its invoke, and the driver still sees the hostile TA.
TEST_F(Isolation, ADriverServesAClientsMemoryOnlyToThatClient) {
  uint32_t lender = open_here(kLender);
  uint32_t hostile = open_here(kHostile);
  ASSERT_NE(lender, 0u);
  ASSERT_NE(hostile, 0u);
  auto client = [&](uint32_t cmd, uint32_t a) {
    TEE_Param p[4] = {};
    p[0].value.a = a;
    Outcome o = invoke_here(lender, cmd, types(1, 2, 2), p);
    EXPECT_EQ(o, kOk) << "lender command " << cmd;
    return std::vector<uint32_t>{p[1].value.a, p[1].value.b, p[2].value.a};
  };
  EXPECT_EQ(client(drv_e2e::kClientDrive, 0), (std::vector<uint32_t>{0, 0, 0})) << "the lender's own map";
  EXPECT_EQ(client(drv_e2e::kClientChanged, 0)[0], drv_e2e::kLendBytes) << "every byte flipped";

  std::vector<uint8_t> req = bytes_of(kDriverTa), lent = bytes_of(kLender);
  req.insert(req.end(), lent.begin(), lent.end());
  uint32_t at = drv_e2e::kLendAt;
  req.insert(req.end(), reinterpret_cast<uint8_t *>(&at), reinterpret_cast<uint8_t *>(&at) + 4);
  TEE_Param out;
  ASSERT_EQ(bytes_and_value(hostile, kHostileDriverAsOther, req, &out), kOk);
  EXPECT_EQ(out.value.a, TEE_ERROR_GENERIC) << "the driver refused: " << std::hex << out.value.a;
  EXPECT_EQ(out.value.b, 0xFFFFFFFFu);
  EXPECT_EQ(client(drv_e2e::kClientChanged, 0)[0], drv_e2e::kLendBytes) << "the hostile TA changed nothing";
}

// A TA's task number outlives the task: once it has ended, the loader
// never takes a newcomer that got the same number for that TA. Run in a
// pid namespace of its own, where the test makes the next number the dead
// TA's (the caller TA dies while the normal world's session still holds
// its instance and its bridge to the echo TA; a second caller TA then
// starts as that number and calls the echo TA, which asks the loader who
// calls it).
char const kNewcomer[] = "5e551000000000000000000000000c02";

class Dead_task : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    d.add(kVictim, ZTA_SESSION_TA_ECHO);
    d.add(kNewcomer, ZTA_TEST_HOP2);  // the caller under a UUID of its own
  }
  // The caller's commands on another session of the loader's.
  template <typename F>
  auto as(uint32_t session, F f) {
    std::swap(caller_, session);
    auto r = f();
    std::swap(caller_, session);
    return r;
  }
  static pid_t task_of(char const *uuid) {
    ZtaMgmt::Instance_ref z = ZtaMgmt::Instances::find(uuid_of(uuid));
    return z ? z->task_id() : -1;
  }
};

bool in_own_pid_namespace() { return getpid() == 1 && getenv("ZTA_TEST_PID_NAMESPACE") != nullptr; }

TEST_F(Dead_task, ADeadTasNumberIsNeverVouchedForANewcomer) {
  if (!in_own_pid_namespace()) {
    // The same test again, as the first task of a new pid namespace.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string filter = std::string("--gtest_filter=") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // In the armhf tree the test runs under the emulator, and so must its
    // second run.
    std::vector<std::string> args = {"unshare", "--pid", "--fork", "--mount-proc"};
#ifdef ZTA_SESSION_TEST_EMULATOR
    std::istringstream emulator(ZTA_SESSION_TEST_EMULATOR);
    for (std::string word; emulator >> word;) args.push_back(word);
#endif
    args.push_back(self);
    args.push_back(filter);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("ZTA_TEST_PID_NAMESPACE", "1", 1);
      execvp(argv[0], argv.data());
      _exit(125);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 125) GTEST_SKIP() << "unshare is not there";
    if (WIFEXITED(st) && WEXITSTATUS(st) == 1 && access("/proc/self/ns/pid", F_OK) != 0)
      GTEST_SKIP() << "no pid namespaces";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    return;
  }
  ASSERT_EQ(open(0, kVictim), kOk);
  std::vector<uint8_t> now, at_open;
  ASSERT_EQ(identity(0, &now, &at_open), kOk);
  std::vector<uint8_t> dead = {1, 0, 0, 0}, newcomer = {1, 0, 0, 0};
  std::vector<uint8_t> u = bytes_of(kCaller), v = bytes_of(kNewcomer);
  dead.insert(dead.end(), u.begin(), u.end());
  newcomer.insert(newcomer.end(), v.begin(), v.end());
  ASSERT_EQ(now, dead);

  // The newcomer's manager gate runs on a thread of the loader's own:
  // made now, so that thread does not take the number below.
  ASSERT_TRUE(l4_is_valid_cap(ZtaLoader::ta_manager_gate(uuid_of(kNewcomer))));
  // The caller's task ends; its instance stays, held by the session. (The
  // echo TA it bridged to may go meanwhile: a dead TA gives back what it
  // held.)
  pid_t number = -1;
  ZtaMgmt::qVzta const *dead_caller = nullptr;
  {
    ZtaMgmt::Instance_ref z = ZtaMgmt::Instances::find(uuid_of(kCaller));
    ASSERT_TRUE(z);
    dead_caller = z.get();
    number = z->task_id();
    ASSERT_GT(number, 1);
    ASSERT_EQ(kill(number, SIGKILL), 0);
    ASSERT_TRUE(z->ended()) << "the caller's end was never seen";
  }
  // The session still holds the dead caller's instance, which no open is
  // handed any more.
  EXPECT_TRUE(ZtaMgmt::Instances::hold(dead_caller)) << "the session holds the dead caller";
  EXPECT_FALSE(ZtaMgmt::Instances::find(uuid_of(kCaller)));

  // The newcomer starts as the dead caller's number (should another
  // thread take it first, the newcomer goes and starts again).
  uint32_t s = 0;
  for (int tries = 0; tries < 8 && s == 0; ++tries) {
    FILE *f = fopen("/proc/sys/kernel/ns_last_pid", "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%d", int(number - 1));
    fclose(f);
    s = session_calls::open(ctx_, kNewcomer);
    ASSERT_NE(s, 0u);
    if (task_of(kNewcomer) == number) break;
    TEE_CloseSession(s);
    s = 0;
  }
  ASSERT_NE(s, 0u) << "no newcomer got number " << number;
  ASSERT_EQ(as(s, [&] { return open(0, kVictim); }), kOk);
  ASSERT_EQ(as(s, [&] { return identity(0, &now, &at_open); }), kOk);
  EXPECT_EQ(now, newcomer) << "the echo TA was told the dead caller calls it";
  as(s, [&] {
    close(0);
    return 0;
  });
  TEE_CloseSession(s);
}

// The loader names the TA of a task only to a TA that task's TA holds a
// bridge to: the client TA learns that the caller TA (bridged to it) is
// the caller, but not which TA runs as the echo TA's task, nor any other
// number's.
char const kAsker[] = "0102030405060708090a0b0c0d0e0f81";

class Vouching : public Caller_ta {
 protected:
  void add_images(Launch_double &d) override {
    d.add(kAsker, ZTA_TEST_ZTA_CLIENT);
    d.add(kVictim, ZTA_SESSION_TA_ECHO);
  }
  // What the loader answers the asker about task: its reply label, and the
  // UUID's bytes when it named one.
  long ask(uint32_t asker, pid_t task, std::vector<uint8_t> *uuid) {
    uuid->assign(16, 0xEE);
    TEE_Param p[4] = {};
    p[0].value.a = uint32_t(task);
    p[1].memref.buffer = uuid->data();
    p[1].memref.size = 16;
    uint32_t origin = 0;
    EXPECT_EQ(TEE_InvokeCommand(asker, kClientCallerIdentity, types(1, 6, 0, 2), p, &origin), TEE_SUCCESS);
    return long(int32_t(p[3].value.a));
  }
  static pid_t task_of(char const *uuid) {
    ZtaMgmt::Instance_ref z = ZtaMgmt::Instances::find(uuid_of(uuid));
    return z ? z->task_id() : -1;
  }
};

TEST_F(Vouching, OnlyATaBridgedToTheAskerIsNamed) {
  ASSERT_EQ(open(0, kAsker), kOk);  // the caller TA bridges to the asker
  uint32_t asker = session_calls::open(ctx_, kAsker);
  uint32_t echo = session_calls::open(ctx_, kVictim);
  ASSERT_NE(asker, 0u);
  ASSERT_NE(echo, 0u);
  std::vector<uint8_t> u;
  EXPECT_EQ(ask(asker, task_of(kCaller), &u), 0);
  EXPECT_EQ(u, bytes_of(kCaller));
  EXPECT_EQ(ask(asker, task_of(kVictim), &u), -L4_ENOENT) << "a running TA with no bridge to the asker";
  EXPECT_NE(u, bytes_of(kVictim));
  EXPECT_EQ(ask(asker, task_of(kAsker), &u), -L4_ENOENT) << "the asker itself holds no bridge to itself";
  EXPECT_EQ(ask(asker, 0, &u), -L4_ENOENT);
  EXPECT_EQ(ask(asker, -1, &u), -L4_ENOENT);
  close(0);
  TEE_CloseSession(echo);
  TEE_CloseSession(asker);
}

}  // namespace

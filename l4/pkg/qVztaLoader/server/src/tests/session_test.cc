// The session layer against real TA tasks: the test process plays the
// loader, the launch double starts the test TAs as host tasks, and open,
// invoke and close go through the real control gates and shared buffers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launch_double.h"
#include "session_calls.h"
#include "session_layer.h"
#include "tas/session_ta_cmds.h"
#include "zta_instance.h"

namespace {

// One UUID per behaviour, so the tests do not share TAs.
char const kEcho[] = "5e551000000000000000000000000a01";
char const kKeep[] = "5e551000000000000000000000000a02";
char const kDriver[] = "5e551000000000000000000000000a03";
char const kHang[] = "5e551000000000000000000000000a04";
char const kCrash[] = "5e551000000000000000000000000a05";
char const kRefuse[] = "5e551000000000000000000000000a06";
char const kBounds[] = "5e551000000000000000000000000a07";
char const kDies[] = "5e551000000000000000000000000a08";
char const kKeepDies[] = "5e551000000000000000000000000a0a";
char const kAbsent[] = "5e551000000000000000000000000aff";

constexpr TEE_Result kItemNotFound = 0xFFFF0008;
constexpr int kTaExit = 0xDEAD & 0xFF;

uint32_t types(uint32_t t0, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t t3 = 0) {
  return t0 | t1 << 4 | t2 << 8 | t3 << 12;
}

class Sessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Launch_double &d = Launch_double::get();
    d.add(kEcho, ZTA_SESSION_TA_ECHO);
    d.add(kKeep, ZTA_SESSION_TA_KEEP, 0, TA_FLAG_KEEP_ALIVE);
    d.add(kDriver, ZTA_SESSION_TA_DRIVER, TA_TYPE_DRIVER, 0, 9);
    d.add(kHang, ZTA_SESSION_TA_HANG);
    d.add(kCrash, ZTA_SESSION_TA_CRASH);
    d.add(kRefuse, ZTA_SESSION_TA_REFUSE);
    d.add(kBounds, ZTA_SESSION_TA_BOUNDS);
    d.add(kDies, ZTA_SESSION_TA_ECHO);
    d.add(kKeepDies, ZTA_SESSION_TA_KEEP, 0, TA_FLAG_KEEP_ALIVE);
  }
  void SetUp() override {
    ASSERT_TRUE(Launch_double::get().started());
    ASSERT_EQ(create_client_context(&ctx_), 0);
  }

  // Opens with no TA parameters (or the given ones); the session, 0 on failure.
  uint32_t open(char const *uuid, TEE_Result *ret = nullptr, uint32_t *origin = nullptr,
                uint32_t t = 0, TEE_Param *p = nullptr) {
    return session_calls::open(ctx_, uuid, ret, origin, t, p);
  }

  Launch_double &d() { return Launch_double::get(); }
  client_context *ctx_ = nullptr;
};

TEST_F(Sessions, OpenInvokeCloseReachTheTaAndTheLastCloseEndsIt) {
  TEE_Result r;
  uint32_t origin;
  uint32_t s1 = open(kEcho, &r, &origin);
  ASSERT_EQ(r, TEE_SUCCESS);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_NE(s1, 0u);
  uint32_t s2 = open(kEcho, &r, &origin);
  ASSERT_EQ(r, TEE_SUCCESS);
  EXPECT_NE(s2, s1);
  EXPECT_EQ(d().launches(kEcho), 1) << "a second open reuses the running TA";

  std::vector<uint8_t> in = {1, 2, 3, 4, 5}, out(8, 0xEE);
  TEE_Param p[4] = {};
  p[0].memref.buffer = in.data();
  p[0].memref.size = uint32_t(in.size());
  p[1].memref.buffer = out.data();
  p[1].memref.size = uint32_t(out.size());
  p[2].value.a = p[2].value.b = 0x77;
  r = TEE_InvokeCommand(s2, kSessReverse, types(5, 6, 2), p, &origin);
  ASSERT_EQ(r, TEE_SUCCESS);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(p[1].memref.size, 5u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(out[5], 0xEE) << "bytes past the TA's output keep the caller's values";
  TEE_UUID u = uuid_of(kEcho);
  uint32_t w[4];
  memcpy(w, &u, sizeof(w));
  EXPECT_EQ(p[2].value.a, w[0]) << "value out: the UUID the TA read from its own record";
  EXPECT_EQ(p[2].value.b, w[1]);

  TEE_CloseSession(s1);
  EXPECT_TRUE(d().ends(kEcho).empty()) << "one session is still open";
  r = TEE_InvokeCommand(s1, kSessReverse, types(5, 6), p, &origin);
  EXPECT_EQ(r, TEE_ERROR_BAD_PARAMETERS) << "a closed session is unknown";
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  TEE_CloseSession(s2);
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit}) << "ended by quit, before close returned";
  EXPECT_EQ(d().forced(kEcho), 0);
  EXPECT_EQ(ZtaMgmt::Instances::find(uuid_of(kEcho)).get(), nullptr);
  TEE_CloseSession(s2);  // unknown now: nothing happens
}

TEST_F(Sessions, UnknownSessionsAndTasThatCannotStart) {
  uint32_t origin = 0;
  TEE_Param p[4] = {};
  EXPECT_EQ(TEE_InvokeCommand(0, 1, 0, p, &origin), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  EXPECT_EQ(TEE_InvokeCommand(0x12345678, 1, 0, p, &origin), TEE_ERROR_BAD_PARAMETERS);
  TEE_Result r;
  EXPECT_EQ(open(kAbsent, &r, &origin), 0u);
  EXPECT_EQ(r, kItemNotFound);
  EXPECT_EQ(origin, TEE_ORIGIN_TEE);
  client_identity id = {};
  id.uuid = uuid_of(kEcho);
  uint32_t s = 7;
  client_context *bogus = reinterpret_cast<client_context *>(&id);
  EXPECT_EQ(TEE_OpenSession(bogus, &id, 0, p, &s, &origin), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(d().launches(kEcho), 0) << "an unknown context starts nothing";
}

// Finalizing a client context releases the sessions opened in it and no
// other context's.
TEST_F(Sessions, FinalizingAContextClosesOnlyItsOwnSessions) {
  client_context *other = nullptr;
  ASSERT_EQ(init_client_context(&other), 0);
  uint32_t mine = open(kEcho);
  ASSERT_NE(mine, 0u);
  client_context *first = ctx_;
  ctx_ = other;
  uint32_t theirs = open(kEcho);
  ctx_ = first;
  ASSERT_NE(theirs, 0u);
  auto alive = [](uint32_t s) { return session_calls::reverse_123(s); };
  finalize_client_context(ctx_);
  EXPECT_EQ(alive(mine), TEE_ERROR_BAD_PARAMETERS) << "released with its context";
  EXPECT_EQ(alive(theirs), TEE_SUCCESS) << "the other context's session stays";
  EXPECT_TRUE(d().ends(kEcho).empty()) << "the other session holds the TA";
  client_identity id = {};
  id.uuid = uuid_of(kEcho);
  TEE_Param none[4] = {};
  uint32_t s = 0, origin = 0;
  EXPECT_EQ(TEE_OpenSession(ctx_, &id, 0, none, &s, &origin), TEE_ERROR_BAD_PARAMETERS) << "the context is gone";
  finalize_client_context(ctx_);  // unknown now: nothing happens
  EXPECT_EQ(alive(theirs), TEE_SUCCESS);
  finalize_client_context(other);
  EXPECT_EQ(alive(theirs), TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit}) << "its last session gone, the TA quit";
}

// The one-page buffer: 4096 bytes less the 40-byte header, each memory
// reference padded to 4 bytes.
TEST_F(Sessions, MemoryReferencesMustFitTheSharedBuffer) {
  uint32_t s = open(kBounds);
  ASSERT_NE(s, 0u);
  struct Case {
    char const *what;
    uint32_t a, b;  // sizes of two input references (b 0: one reference)
    TEE_Result want;
  } const cases[] = {
      {"4056 bytes fit", 4056, 0, TEE_SUCCESS},
      {"4057 bytes do not", 4057, 0, TEE_ERROR_SHORT_BUFFER},
      {"4052 + 1 fit", 4052, 1, TEE_SUCCESS},
      {"4053 takes 4056, so 1 more does not", 4053, 1, TEE_ERROR_SHORT_BUFFER},
      {"a size near 2^32 does not wrap", 0xFFFFFFF0u, 0, TEE_ERROR_SHORT_BUFFER},
  };
  std::vector<uint8_t> buf(4100, 0x11);
  for (auto const &c : cases) {
    TEE_Param p[4] = {};
    p[0].memref.buffer = buf.data();
    p[0].memref.size = c.a;
    p[1].memref.buffer = buf.data();
    p[1].memref.size = c.b;
    uint32_t origin = 0;
    // Command 99 is refused by the TA: reaching it shows the copy-in passed.
    TEE_Result r = TEE_InvokeCommand(s, 99, types(5, c.b ? 5 : 0), p, &origin);
    if (c.want == TEE_SUCCESS) {
      EXPECT_EQ(r, kSessRefused) << c.what;
      EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP) << c.what;
    } else {
      EXPECT_EQ(r, c.want) << c.what;
      EXPECT_EQ(origin, TEE_ORIGIN_TEE) << c.what;
    }
  }

  // Output references whose size or place the TA reports wrongly (the
  // argument is the bytes over, or the new offset).
  struct Out {
    char const *what;
    uint32_t cmd, size, new_offset;
    TEE_Result want;
  } const outs[] = {
      {"an output one byte over the caller's size", kSessOverReport, 16, 0,
       TEE_ERROR_SHORT_BUFFER},
      // Within the padding that rounds the caller's size up to 4 bytes.
      {"an output 1 byte over a size of 7", kSessOverReport, 7, 1, TEE_ERROR_SHORT_BUFFER},
      {"an output 2 bytes over a size of 6", kSessOverReport, 6, 2, TEE_ERROR_SHORT_BUFFER},
      {"an output 3 bytes over a size of 5", kSessOverReport, 5, 3, TEE_ERROR_SHORT_BUFFER},
      {"an output moved into the header", kSessBadOffset, 16, 8, TEE_ERROR_COMMUNICATION},
      {"an output moved to end past the buffer", kSessBadOffset, 16, 4088,
       TEE_ERROR_COMMUNICATION},
      {"an output moved to an offset that wraps", kSessBadOffset, 16, 0xFFFFFFF8u,
       TEE_ERROR_COMMUNICATION},
      {"an output moved within the data area is followed", kSessBadOffset, 16, 4096 - 16,
       TEE_SUCCESS},
  };
  for (auto const &c : outs) {
    // The caller's bytes, and a canary behind them.
    std::vector<uint8_t> out(c.size + 8, 0xAB);
    TEE_Param p[4] = {};
    p[0].memref.buffer = out.data();
    p[0].memref.size = c.size;
    p[1].value.a = c.new_offset;
    uint32_t origin = 0;
    TEE_Result r = TEE_InvokeCommand(s, c.cmd, types(7, 1), p, &origin);
    EXPECT_EQ(r, c.want) << c.what;
    EXPECT_EQ(origin, c.want == TEE_SUCCESS ? TEE_ORIGIN_TRUSTED_APP : TEE_ORIGIN_TEE) << c.what;
    if (c.want == TEE_SUCCESS) continue;
    EXPECT_EQ(p[0].memref.size, c.size) << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>(c.size + 8, 0xAB)) << c.what << ": nothing changed";
  }
  // The session goes on working after every refusal.
  std::vector<uint8_t> in = {9, 8}, out(2);
  TEE_Param p[4] = {};
  p[0].memref.buffer = in.data();
  p[0].memref.size = 2;
  p[1].memref.buffer = out.data();
  p[1].memref.size = 2;
  uint32_t origin;
  EXPECT_EQ(TEE_InvokeCommand(s, kSessReverse, types(5, 6, 2), p, &origin), TEE_SUCCESS);
  EXPECT_EQ(out, (std::vector<uint8_t>{8, 9}));
  TEE_CloseSession(s);
}

TEST_F(Sessions, DriverTasGetSessionsWithoutEntryPoints) {
  TEE_Result r;
  uint32_t origin = 9;
  uint32_t s = open(kDriver, &r, &origin);
  ASSERT_EQ(r, TEE_SUCCESS);
  EXPECT_EQ(origin, 0u) << "no entry point ran";
  EXPECT_EQ(session_calls::reverse_123(s), TEE_SUCCESS) << "invoke still reaches the TA";
  TEE_CloseSession(s);
  EXPECT_EQ(d().ends(kDriver), std::vector<int>{kTaExit});
}

TEST_F(Sessions, AKeptAliveTaOutlivesItsSessions) {
  uint32_t s = open(kKeep);
  ASSERT_NE(s, 0u);
  TEE_CloseSession(s);
  EXPECT_TRUE(d().ends(kKeep).empty());
  s = open(kKeep);
  ASSERT_NE(s, 0u);
  TEE_CloseSession(s);
  EXPECT_EQ(d().launches(kKeep), 1);
}

// This process's open descriptors.
size_t open_descriptors() {
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n - 1;  // the listing's own
}

// This process's children that ended and are not reaped.
size_t zombie_children() {
  size_t n = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent *t = readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + t->d_name + "/children");
    for (pid_t c; children >> c;) {
      std::ifstream stat("/proc/" + std::to_string(c) + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t paren = line.rfind(')');
      n += paren != std::string::npos && line.compare(paren, 3, ") Z") == 0;
    }
  }
  closedir(tasks);
  return n;
}

// Each death of a kept-alive TA gives its instance back: 30 deaths, each
// followed by an open that starts the TA afresh, leave the loader no
// instance or unreaped TA process more than one live instance takes, and
// not the descriptors a dead instance holds.
TEST_F(Sessions, EachDeathOfAKeptAliveTaGivesItsInstanceBack) {
  constexpr int kDeaths = 30;
  // Ends the running TA in an invoke; the next open starts it afresh.
  auto die_and_restart = [this](int i) {
    uint32_t s = open(kKeepDies);
    ASSERT_NE(s, 0u) << "death " << i;
    TEE_Param p[4] = {};
    uint32_t origin = 0;
    EXPECT_EQ(TEE_InvokeCommand(s, kSessDie, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
    TEE_CloseSession(s);
    s = open(kKeepDies);
    ASSERT_NE(s, 0u) << "start after death " << i;
    TEE_CloseSession(s);
  };
  die_and_restart(0);  // what a first death and restart set up once is not a leak
  size_t instances = ZtaMgmt::Instances::count(), fds = open_descriptors(), zombies = zombie_children();
  for (int i = 1; i < kDeaths; ++i) die_and_restart(i);
  EXPECT_EQ(d().launches(kKeepDies), kDeaths + 1);
  EXPECT_EQ(d().ends(kKeepDies).size(), size_t(kDeaths)) << "each dead instance's task is released";
  EXPECT_EQ(ZtaMgmt::Instances::count(), instances);
  // A dead instance kept its gates' and buffer's descriptors, five a
  // death. (After another case's TAs ran, this process still gains a few
  // descriptors over 30 starts, none of them a dead instance's.)
  EXPECT_LT(open_descriptors(), fds + kDeaths) << "each death kept descriptors";
  EXPECT_EQ(zombie_children(), zombies);
}

TEST_F(Sessions, AFailedFirstOpenStopsTheTaBeforeItReturns) {
  TEE_Param p[4] = {};
  p[0].value.a = kSessRefuseOpen;
  TEE_Result r;
  uint32_t origin;
  EXPECT_EQ(open(kRefuse, &r, &origin, types(1), p), 0u);
  EXPECT_EQ(r, kSessRefused);
  EXPECT_EQ(origin, TEE_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(d().ends(kRefuse), std::vector<int>{kTaExit});
}

TEST_F(Sessions, ACrashInAnInvokeIsTargetDead) {
  struct Case {
    char const *what;
    uint32_t cmd;
  } const cases[] = {
      {"the crash handler answers", kSessCrash},
      {"the task dies before any answer", kSessDie},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    Case const &c = cases[i];
    SCOPED_TRACE(c.what);
    uint32_t s = open(kCrash);
    ASSERT_NE(s, 0u);
    TEE_Param p[4] = {};
    uint32_t origin = 0;
    EXPECT_EQ(TEE_InvokeCommand(s, c.cmd, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
    EXPECT_EQ(origin, TEE_ORIGIN_TEE);
    // Later calls end too: nobody serves the gate any more.
    EXPECT_EQ(TEE_InvokeCommand(s, kSessReverse, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
    TEE_CloseSession(s);
    ASSERT_EQ(d().ends(kCrash).size(), i + 1);
    if (c.cmd == kSessDie) {
      EXPECT_EQ(d().ends(kCrash).back(), 1000 + SIGKILL);
    }
    EXPECT_EQ(d().forced(kCrash), 0) << "a crashed TA still answers quit";
  }
}

// Waits until the whole of process pid has ended, as its end descriptor
// tells (its first thread may show as a zombie in /proc before the others
// are gone).
void wait_end(pid_t pid) {
  int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno == ESRCH) return;  // reaped already
  ASSERT_GE(fd, 0) << strerror(errno);
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  close(fd);
}

// A TA that ends by itself, however it ends, while clients still hold
// idle sessions on it: the next open starts a fresh instance at once, the
// held sessions answer target dead and are released when closed.
TEST_F(Sessions, ATaThatDiedIsStartedAfreshWhileItsOldSessionsAreStillHeld) {
  struct Case {
    char const *what;
    bool killed;  // from outside; else it dies in another session's invoke
  } const cases[] = {
      {"killed from outside", true},
      {"died in a call of another session", false},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    int launches = d().launches(kDies);
    size_t ends = d().ends(kDies).size();
    uint32_t idle = open(kDies), other = open(kDies);
    ASSERT_NE(idle, 0u);
    ASSERT_NE(other, 0u);
    ASSERT_EQ(d().launches(kDies), launches + 1);
    pid_t pid = running_task(kDies);
    ASSERT_GT(pid, 0);
    TEE_Param p[4] = {};
    uint32_t origin = 0;
    if (c.killed)
      ASSERT_EQ(kill(pid, SIGKILL), 0);
    else
      EXPECT_EQ(TEE_InvokeCommand(other, kSessDie, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
    wait_end(pid);
    // A new client is served at once, by a new instance.
    TEE_Result r = 0;
    uint32_t fresh = open(kDies, &r);
    ASSERT_NE(fresh, 0u) << std::hex << r;
    EXPECT_EQ(d().launches(kDies), launches + 2);
    EXPECT_EQ(session_calls::reverse_123(fresh), TEE_SUCCESS);
    // The old sessions answer target dead, and their closes release the
    // dead instance.
    EXPECT_EQ(TEE_InvokeCommand(idle, kSessReverse, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
    TEE_CloseSession(idle);
    TEE_CloseSession(other);
    EXPECT_EQ(d().ends(kDies).size(), ends + 1);
    EXPECT_EQ(session_calls::reverse_123(fresh), TEE_SUCCESS);
    TEE_CloseSession(fresh);
    EXPECT_EQ(d().ends(kDies).size(), ends + 2);
  }
}

// An instance ended at the call bound while seven sessions still hold it;
// then 256 sessions of another TA are closed at once, from many threads,
// while the ended instance's sessions are called and closed and both TAs
// are opened anew: every call answers, and both TAs serve afterwards (the
// sanitizer trees run this for the instances' and sessions' lifetimes).
TEST_F(Sessions, AnEndedInstanceStillHeldOutlastsMassClosesAndNewStarts) {
  constexpr unsigned kHeld = 7, kMass = 256, kThreads = 16, kRounds = 3;
  for (unsigned round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);
    std::vector<uint32_t> held, mass;
    for (unsigned i = 0; i < kHeld; ++i) held.push_back(open(kHang));
    for (unsigned i = 0; i < kMass; ++i) mass.push_back(open(kEcho));
    for (uint32_t s : held) ASSERT_NE(s, 0u);
    for (uint32_t s : mass) ASSERT_NE(s, 0u);
    setenv("QVZTA_CALL_TIMEOUT_MS", "1000", 1);
    TEE_Param p[4] = {};
    uint32_t origin = 0;
    ASSERT_EQ(TEE_InvokeCommand(held[0], kSessHang, 0, p, &origin), TEE_ERROR_TARGET_DEAD);
    setenv("QVZTA_CALL_TIMEOUT_MS", "30000", 1);

    std::atomic<unsigned> next{0}, failed{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (unsigned i; (i = next++) < kMass;) TEE_CloseSession(mass[i]);
        if (t < kHeld) {
          TEE_Param q[4] = {};
          uint32_t o = 0;
          if (TEE_InvokeCommand(held[t], kSessReverse, 0, q, &o) != TEE_ERROR_TARGET_DEAD) ++failed;
          TEE_CloseSession(held[t]);
        } else {
          client_context *mine = nullptr;
          if (create_client_context(&mine) != 0) {
            ++failed;
            return;
          }
          uint32_t fresh = session_calls::open(mine, t % 2 ? kEcho : kHang);
          if (fresh == 0 || session_calls::reverse_123(fresh) != TEE_SUCCESS) ++failed;
          finalize_client_context(mine);
        }
      });
    for (auto &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0u);
    for (char const *uuid : {kEcho, kHang}) {
      uint32_t s = open(uuid);
      ASSERT_NE(s, 0u) << uuid;
      EXPECT_EQ(session_calls::reverse_123(s), TEE_SUCCESS) << uuid;
      TEE_CloseSession(s);
    }
  }
}

TEST_F(Sessions, ATaIgnoringQuitIsKilledAfterTheWait) {
  // The loader's own bound: the kill is what this row is about.
  struct Loader_bound {
    int before = Launch_double::get().exit_checks();
    Loader_bound() { Launch_double::get().set_exit_checks(Launch_double::kLoaderExitChecks); }
    ~Loader_bound() { Launch_double::get().set_exit_checks(before); }
  } bound;
  uint32_t s = open(kHang);
  ASSERT_NE(s, 0u);
  TEE_Param p[4] = {};
  uint32_t origin;
  ASSERT_EQ(TEE_InvokeCommand(s, kSessHangOnQuit, 0, p, &origin), TEE_SUCCESS);
  testing::internal::CaptureStdout();
  TEE_CloseSession(s);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d().forced(kHang), 1);
  EXPECT_EQ(d().ends(kHang), std::vector<int>{1000 + SIGKILL});
  EXPECT_NE(log.find(std::string("ZTA[") + kHang + "] not responses to QUIT cmd, kill it..."),
            std::string::npos)
      << log;
}

}  // namespace

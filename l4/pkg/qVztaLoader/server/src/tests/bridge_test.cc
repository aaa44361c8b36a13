// "ta_manager" as TAs use it: test_zta_client makes raw calls on its own
// manager gate, the loader's instances and bridges answer.
#include <gtest/gtest.h>
#include <l4/sys/err.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launch_double.h"
#include "session_calls.h"
#include "session_layer.h"
#include "tas/session_ta_cmds.h"
#include "ta_bridges.h"
#include "zta_instance.h"

namespace {

char const kEcho[] = "5e551000000000000000000000000a01";
char const kKeep[] = "5e551000000000000000000000000a02";
char const kDriver[] = "5e551000000000000000000000000a03";
char const kClient[] = "0102030405060708090a0b0c0d0e0f81";
char const kClientDriver[] = "5e551000000000000000000000000b02";
constexpr int kTaExit = 0xDEAD & 0xFF;

uint32_t types(uint32_t t0, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t t3 = 0) {
  return t0 | t1 << 4 | t2 << 8 | t3 << 12;
}

class Bridges : public ::testing::Test {
 protected:
  void SetUp() override {
    Launch_double &d = Launch_double::get();
    d.add(kEcho, ZTA_SESSION_TA_ECHO);
    d.add(kKeep, ZTA_SESSION_TA_KEEP, 0, TA_FLAG_KEEP_ALIVE);
    d.add(kDriver, ZTA_SESSION_TA_DRIVER, TA_TYPE_DRIVER, 0, 9);
    d.add(kClient, ZTA_TEST_ZTA_CLIENT);
    d.add(kClientDriver, ZTA_TEST_ZTA_CLIENT_DRIVER, TA_TYPE_DRIVER, 0, 11);
    ASSERT_TRUE(d.started());
    ASSERT_EQ(create_client_context(&ctx_), 0);
  }

  uint32_t open(char const *uuid) {
    client_identity id = {};
    id.uuid = uuid_of(uuid);
    TEE_Param none[4] = {};
    uint32_t s = 0, origin = 0;
    EXPECT_EQ(TEE_OpenSession(ctx_, &id, 0, none, &s, &origin), TEE_SUCCESS) << uuid;
    return s;
  }

  // What a client command answered: the manager's reply label and the
  // command's value output.
  struct Answer {
    long label;
    uint32_t a, b;
  };
  Answer client(uint32_t session, uint32_t cmd, std::vector<uint8_t> const &in, uint32_t value = 0,
                uint32_t rounds = 1) {
    std::vector<uint8_t> data = in;
    TEE_Param p[4] = {};
    uint32_t t;
    if (cmd == kClientCloseBridge || cmd == kClientReportLate) {
      p[0].value.a = value;
      p[0].value.b = rounds;
      t = types(1, 0, 0, 2);
    } else {
      p[0].memref.buffer = data.data();
      p[0].memref.size = uint32_t(data.size());
      t = types(5, 2, 0, 2);
    }
    uint32_t origin = 0;
    EXPECT_EQ(TEE_InvokeCommand(session, cmd, t, p, &origin), TEE_SUCCESS);
    return {long(int32_t(p[3].value.a)), p[1].value.a, p[1].value.b};
  }
  static std::vector<uint8_t> bytes(char const *uuid) {
    TEE_UUID u = uuid_of(uuid);
    auto const *b = reinterpret_cast<uint8_t const *>(&u);
    return std::vector<uint8_t>(b, b + sizeof(u));
  }
  static std::vector<uint8_t> bytes(char const *a, char const *b) {
    std::vector<uint8_t> v = bytes(a), w = bytes(b);
    v.insert(v.end(), w.begin(), w.end());
    return v;
  }

  Launch_double &d() { return Launch_double::get(); }
  client_context *ctx_ = nullptr;
};

TEST_F(Bridges, ATaReachedBySessionAndBridgeStaysUntilBothAreClosed) {
  uint32_t c = open(kClient);
  uint32_t s = open(kEcho);
  Answer a = client(c, kClientOpenBridge, bytes(kEcho));
  ASSERT_EQ(a.label, 0);
  EXPECT_NE(a.a, 0u) << "a bridge identifier";
  EXPECT_EQ(a.b, 1u) << "the target's control gate arrived";
  EXPECT_EQ(d().launches(kEcho), 1);
  TEE_CloseSession(s);
  EXPECT_TRUE(d().ends(kEcho).empty()) << "the bridge keeps it";
  EXPECT_EQ(client(c, kClientCloseBridge, {}, a.a).label, 0);
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit});
  EXPECT_EQ(client(c, kClientCloseBridge, {}, a.a).label, -L4_ENOENT) << "closed already";
  EXPECT_EQ(client(c, kClientCloseBridge, {}, 0).label, -L4_ENOENT);
  TEE_CloseSession(c);
}

TEST_F(Bridges, TheEndOfTheSourceDropsItsBridgesInCascade) {
  uint32_t c = open(kClient);
  Answer a = client(c, kClientOpenBridge, bytes(kEcho));
  ASSERT_EQ(a.label, 0);
  Answer b = client(c, kClientOpenBridge, bytes(kDriver));
  ASSERT_EQ(b.label, 0);
  EXPECT_NE(a.a, b.a);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 2u);
  TEE_CloseSession(c);
  EXPECT_EQ(d().ends(kClient), std::vector<int>{kTaExit});
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit}) << "started by the bridge, ended with it";
  EXPECT_EQ(d().ends(kDriver), std::vector<int>{kTaExit});
  EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
  EXPECT_EQ(ZtaMgmt::Instances::count(), 0u);
}

TEST_F(Bridges, ATaBridgesOnlyAsItself) {
  uint32_t c = open(kClient);
  uint32_t e = open(kEcho);
  Answer a = client(c, kClientBridgeAs, bytes(kEcho, kKeep));
  EXPECT_EQ(a.label, -L4_EINVAL) << "the echo TA runs, but it is not the caller";
  EXPECT_EQ(d().launches(kKeep), 0);
  a = client(c, kClientBridgeAs, bytes(kClient, kKeep));
  EXPECT_EQ(a.label, 0) << "the same request with its own UUID";
  EXPECT_EQ(d().launches(kKeep), 1);
  a = client(c, kClientBridgeAs, bytes(kClient, "5e551000000000000000000000000aff"));
  EXPECT_EQ(a.label, -L4_EIO) << "a target that cannot be started";
  EXPECT_EQ(a.a, 0xFFFF0008u);
  TEE_CloseSession(e);
  TEE_CloseSession(c);
}

// A TA holds at most kMaxBridgesPerTa bridges: one more is refused
// (-12, 0xFFFF000C) before its target is started, however often it is
// asked, and the loader keeps no more bridges than the bound; a closed
// bridge makes room again, and the source's end frees them all.
TEST_F(Bridges, BridgesPastTheBoundAreRefusedAndCostNothing) {
  uint32_t c = open(kClient);
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < ZtaMgmt::kMaxBridgesPerTa; ++i) {
    Answer a = client(c, kClientOpenBridge, bytes(kEcho));
    ASSERT_EQ(a.label, 0) << i;
    ids.push_back(a.a);
  }
  EXPECT_EQ(ZtaMgmt::bridge_count(), ZtaMgmt::kMaxBridgesPerTa);
  for (int i = 0; i < 16; ++i) {
    Answer a = client(c, kClientOpenBridge, bytes(kKeep));
    EXPECT_EQ(a.label, -L4_ENOMEM) << i;
    EXPECT_EQ(a.a, 0xFFFF000Cu) << i;
    EXPECT_EQ(a.b, 0u) << "no gate past the bound";
  }
  EXPECT_EQ(d().launches(kKeep), 0) << "a refused bridge started its target";
  EXPECT_EQ(ZtaMgmt::bridge_count(), ZtaMgmt::kMaxBridgesPerTa);
  EXPECT_EQ(d().launches(kEcho), 1);
  ASSERT_EQ(client(c, kClientCloseBridge, {}, ids.back()).label, 0);
  EXPECT_EQ(client(c, kClientOpenBridge, bytes(kEcho)).label, 0) << "a closed bridge makes room";
  TEE_CloseSession(c);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 0u);
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit});
}

// Bridge identifiers are small handles: a TA that names another TA's
// bridge cannot close it, and the target stays.
TEST_F(Bridges, ATaClosesOnlyItsOwnBridges) {
  uint32_t c = open(kClient);
  uint32_t other = open(kClientDriver);
  Answer a = client(c, kClientOpenBridge, bytes(kEcho));
  ASSERT_EQ(a.label, 0);
  EXPECT_EQ(client(other, kClientCloseBridge, {}, a.a).label, -L4_ENOENT);
  EXPECT_EQ(ZtaMgmt::bridge_count(), 1u);
  EXPECT_TRUE(d().ends(kEcho).empty()) << "another TA's close ended the target";
  EXPECT_EQ(client(c, kClientCloseBridge, {}, a.a).label, 0);
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit});
  TEE_CloseSession(other);
  TEE_CloseSession(c);
}

// A TA's word that another did not answer is no reason for the loader to
// do anything (it judges each TA on its own time, as it sees it): the
// report is refused, and a target that takes requests is not ended however
// often it is reported, nor while it runs a command the loader itself would
// wait out.
TEST_F(Bridges, ALateReportEndsNoTaThatTakesRequests) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "20000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "200", 1);
  uint32_t c = open(kClient);
  uint32_t other = open(kClientDriver);
  uint32_t s = open(kEcho);
  Answer a = client(c, kClientOpenBridge, bytes(kEcho));
  ASSERT_EQ(a.label, 0);
  EXPECT_EQ(client(other, kClientReportLate, {}, a.a).label, -L4_ENOSYS) << "another TA's bridge";
  EXPECT_EQ(client(c, kClientReportLate, {}, a.a, 50).label, -L4_ENOSYS);
  // The target serves meanwhile; the checks end well inside the wait.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(session_calls::reverse_123(s), TEE_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reported while it runs a 3 s command, well within the loader's bound
  // and far past the close bound.
  char dir[] = "/tmp/zta_lateXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string started = std::string(dir) + "/started";
  std::future<TEE_Result> slow = std::async(std::launch::async, [&] {
    TEE_Param p[4] = {};
    p[0].memref.buffer = &started[0];
    p[0].memref.size = uint32_t(started.size());
    p[1].value.a = 3000;
    uint32_t origin = 0;
    return TEE_InvokeCommand(s, kSessSlow, types(5, 1), p, &origin);
  });
  for (int i = 0; i < 20000 && access(started.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(client(c, kClientReportLate, {}, a.a).label, -L4_ENOSYS);
  EXPECT_EQ(slow.get(), TEE_SUCCESS);
  EXPECT_EQ(session_calls::reverse_123(s), TEE_SUCCESS) << "the target was ended while it worked";
  unlink(started.c_str());
  rmdir(dir);
  EXPECT_EQ(d().forced(kEcho), 0) << "a TA that takes requests was ended on another's word";
  EXPECT_EQ(d().launches(kEcho), 1);
  TEE_CloseSession(s);
  EXPECT_EQ(client(c, kClientCloseBridge, {}, a.a).label, 0);
  TEE_CloseSession(other);
  TEE_CloseSession(c);
  unsetenv("QVZTA_CALL_TIMEOUT_MS");
  unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
}

// The threads of this process, as the kernel counts them.
int threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Starts a command of session s that holds until the file hold names is
// removed, and returns once the command has made that file (or after 20 s).
std::future<TEE_Result> held_command(uint32_t s, std::string hold) {
  std::future<TEE_Result> held = std::async(std::launch::async, [s, hold]() mutable {
    TEE_Param p[4] = {};
    p[0].memref.buffer = &hold[0];
    p[0].memref.size = uint32_t(hold.size());
    uint32_t origin = 0;
    return TEE_InvokeCommand(s, kSessHold, types(5), p, &origin);
  });
  for (int i = 0; i < 20000 && access(hold.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return held;
}

// However often a TA reports one target late, the loader spends nothing on
// it: forty reports while the target works on a long command start no
// thread.
TEST_F(Bridges, ReportsOfATargetStartNoThread) {
  setenv("QVZTA_CALL_TIMEOUT_MS", "20000", 1);
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "500", 1);
  uint32_t c = open(kClient);
  uint32_t s = open(kEcho);
  Answer a = client(c, kClientOpenBridge, bytes(kEcho));
  ASSERT_EQ(a.label, 0);
  char dir[] = "/tmp/zta_checksXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string hold = std::string(dir) + "/hold";
  std::future<TEE_Result> held = held_command(s, hold);
  ASSERT_EQ(access(hold.c_str(), F_OK), 0) << "the command never began";
  int before = threads_now();
  EXPECT_EQ(client(c, kClientReportLate, {}, a.a, 40).label, -L4_ENOSYS);
  int during = threads_now();
  unlink(hold.c_str());
  EXPECT_EQ(held.get(), TEE_SUCCESS);
  rmdir(dir);
  EXPECT_LE(during - before, 2) << "a check thread per report";
  EXPECT_EQ(d().forced(kEcho), 0);
  EXPECT_EQ(client(c, kClientCloseBridge, {}, a.a).label, 0);
  TEE_CloseSession(s);
  TEE_CloseSession(c);
  unsetenv("QVZTA_CALL_TIMEOUT_MS");
  unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
}

// A TA that reports a TA at work again and again gains no time by it: its
// own request that never returns is still ended by the request's last
// bound, and answered. Nor do the reports end the TA they name: nobody
// waits on its entry point, which its own request's far bound judges.
TEST_F(Bridges, ReportsGainTheReporterNoTimePastItsLastBound) {
  setenv("QVZTA_CLOSE_TIMEOUT_MS", "200", 1);
  // The named TA's own request has a far bound.
  setenv("QVZTA_CALL_TIMEOUT_MS", "60000", 1);
  uint32_t c = open(kClient);
  uint32_t s = open(kEcho);
  Answer a = client(c, kClientOpenBridge, bytes(kEcho));
  ASSERT_EQ(a.label, 0);
  char dir[] = "/tmp/zta_reportsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string hold = std::string(dir) + "/hold";
  std::future<TEE_Result> held = held_command(s, hold);
  ASSERT_EQ(access(hold.c_str(), F_OK), 0) << "the command never began";
  setenv("QVZTA_CALL_TIMEOUT_MS", "1000", 1);
  TEE_Result r = 0;
  uint32_t origin = 0;
  bool answered = session_calls::within([&] {
    TEE_Param p[4] = {};
    p[0].value.a = a.a;
    p[0].value.b = 2000;
    p[1].value.a = 1;
    r = TEE_InvokeCommand(c, kClientReportLate, types(1, 1, 0, 2), p, &origin);
  }, std::chrono::seconds(20));
  EXPECT_TRUE(answered) << "the reporter's own hung request was not answered within 20 s";
  unlink(hold.c_str());
  rmdir(dir);
  EXPECT_EQ(held.get(), TEE_SUCCESS) << "the TA the reports named was ended";
  if (!answered) return;  // the request's thread still holds this fixture's session
  EXPECT_EQ(r, TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(d().forced(kClient), 1) << "the reporter's hung request ended it";
  EXPECT_EQ(d().forced(kEcho), 0);
  TEE_CloseSession(s);
  TEE_CloseSession(c);
  unsetenv("QVZTA_CALL_TIMEOUT_MS");
  unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
}

TEST_F(Bridges, DriverLookupAndTaGatesForDriverTasOnly) {
  uint32_t drv = open(kDriver);
  uint32_t c = open(kClient);
  uint32_t cd = open(kClientDriver);

  std::vector<uint8_t> out(16);
  TEE_Param p[4] = {};
  p[0].value.a = 9;
  p[1].memref.buffer = out.data();
  p[1].memref.size = 16;
  uint32_t origin;
  ASSERT_EQ(TEE_InvokeCommand(c, kClientDriverUuid, types(1, 6, 0, 2), p, &origin), TEE_SUCCESS);
  EXPECT_EQ(int32_t(p[3].value.a), 0);
  EXPECT_EQ(out, bytes(kDriver)) << "driver 9 is the driver TA";
  p[0].value.a = 11;
  ASSERT_EQ(TEE_InvokeCommand(c, kClientDriverUuid, types(1, 6, 0, 2), p, &origin), TEE_SUCCESS);
  EXPECT_EQ(out, bytes(kClientDriver));
  p[0].value.a = 10;
  ASSERT_EQ(TEE_InvokeCommand(c, kClientDriverUuid, types(1, 6, 0, 2), p, &origin), TEE_SUCCESS);
  EXPECT_EQ(int32_t(p[3].value.a), -L4_ENOENT);

  Answer a = client(c, kClientTaGate, bytes(kDriver));
  EXPECT_EQ(a.label, -L4_EPERM) << "an ordinary TA gets no other TA's service gate";
  EXPECT_EQ(a.a, 0u);
  a = client(cd, kClientTaGate, bytes(kClient));
  EXPECT_EQ(a.label, 0);
  EXPECT_EQ(a.a, 1u) << "the service gate arrived";
  EXPECT_EQ(long(int32_t(a.b)), -L4_EPERM) << "what a TA's main thread does is the loader's to ask";
  a = client(cd, kClientTaGate, bytes(kKeep));
  EXPECT_EQ(a.label, -L4_ENOENT) << "not running";
  EXPECT_EQ(d().launches(kKeep), 0) << "and not started";
  for (uint32_t s : {cd, c, drv}) TEE_CloseSession(s);
}

TEST_F(Bridges, ABridgeAndAnOpenAtOnceMakeOneInstance) {
  uint32_t c = open(kClient);
  d().close_gate(kEcho);
  auto bridge = std::async(std::launch::async, [&] { return client(c, kClientOpenBridge, bytes(kEcho)); });
  ASSERT_TRUE(d().entered()) << "the bridge's launch has begun";
  auto opened = std::async(std::launch::async, [&] { return open(kEcho); });
  // The open now waits for the launch lock; let the bridge's launch go on.
  d().open_gate();
  Answer a = bridge.get();
  uint32_t s = opened.get();
  EXPECT_EQ(a.label, 0);
  EXPECT_NE(s, 0u);
  EXPECT_EQ(d().launches(kEcho), 1);
  TEE_CloseSession(s);
  EXPECT_EQ(client(c, kClientCloseBridge, {}, a.a).label, 0);
  EXPECT_EQ(d().ends(kEcho), std::vector<int>{kTaExit});
  TEE_CloseSession(c);
}

}  // namespace

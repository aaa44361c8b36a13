// Who holds a TA through the session layer: closes of honest clients at
// the same moment never end a TA (a close in flight is its client's own
// request), each close entry point runs to its end and a kept-alive TA
// keeps what it holds in memory; a TA at work for a session closed is kept
// while another client's session or an open on its way holds it, and an
// open racing the close that stops a TA is served.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launch_double.h"
#include "session_calls.h"
#include "session_layer.h"
#include "tas/session_ta_cmds.h"
#include "zta_instance.h"

namespace {

// The session test TA under UUIDs of their own: one that quits with its
// last session and a kept-alive one.
char const kQuits[] = "5e551000000000000000000000000a11";
char const kKept[] = "5e551000000000000000000000000a12";
constexpr int kTaExit = 0xDEAD & 0xFF;
// Far above anything the test waits for on a loaded machine.
constexpr auto kStall = std::chrono::seconds(60);

template <typename F>
bool seen_within(F seen) {
  for (auto t0 = std::chrono::steady_clock::now();; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (seen()) return true;
    if (std::chrono::steady_clock::now() - t0 >= kStall) return false;
  }
}

// A client of its own: a context and what it opens in it.
class Client {
 public:
  Client() { create_client_context(&ctx_); }
  ~Client() { finalize_client_context(ctx_); }
  Client(Client const &) = delete;
  Client &operator=(Client const &) = delete;
  uint32_t open(char const *uuid, TEE_Result *r = nullptr) { return session_calls::open(ctx_, uuid, r); }

 private:
  client_context *ctx_ = nullptr;
};

// A file the TA makes and then waits on until the test removes it.
class Mark {
 public:
  Mark() {
    char dir[] = "/tmp/client-holds-XXXXXX";
    if (mkdtemp(dir)) dir_ = dir;
    path_ = dir_ + "/mark";
  }
  ~Mark() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  Mark(Mark const &) = delete;
  Mark &operator=(Mark const &) = delete;
  bool made() const {
    return seen_within([this] { return access(path_.c_str(), F_OK) == 0; });
  }
  void let_go() { unlink(path_.c_str()); }
  // As a memory reference parameter.
  TEE_Param param() const {
    TEE_Param p{};
    p.memref.buffer = const_cast<char *>(path_.data());
    p.memref.size = uint32_t(path_.size());
    return p;
  }

 private:
  std::string dir_, path_;
};

TEE_Result invoke(uint32_t s, uint32_t cmd, uint32_t types, TEE_Param p[4]) {
  uint32_t origin = 0;
  return TEE_InvokeCommand(s, cmd, types, p, &origin);
}

// The TA's count of the counting command, or 0 when the invoke failed.
uint32_t count(uint32_t s) {
  TEE_Param p[4] = {};
  return invoke(s, kSessCount, 0x2, p) == TEE_SUCCESS ? p[0].value.a : 0;
}

// What holds the running instance of uuid now; false when none runs.
bool holds_of(char const *uuid, ZtaMgmt::Client_holds::Counts *c) {
  ZtaMgmt::Instance_ref z = ZtaMgmt::Instances::find(uuid_of(uuid));
  if (z) *c = z->holds().counts();
  return bool(z);
}

// Runs f on a thread of its own; its future.
template <typename F>
std::future<void> on_a_thread(F f) {
  return std::async(std::launch::async, f);
}

// Two threads go on at about the same moment: each counts itself in and
// waits for the other (yielding, so a loaded machine runs the other).
void meet_the_other(std::atomic<int> &arrived) {
  ++arrived;
  while (arrived.load() < 2) std::this_thread::yield();
}

class ClientHolds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Launch_double &d = Launch_double::get();
    d.add(kQuits, ZTA_SESSION_TA_ECHO);
    d.add(kKept, ZTA_SESSION_TA_KEEP, 0, TA_FLAG_KEEP_ALIVE);
  }
  void SetUp() override {
    ASSERT_TRUE(Launch_double::get().started());
    setenv("QVZTA_CALL_TIMEOUT_MS", "60000", 1);
    setenv("QVZTA_CLOSE_TIMEOUT_MS", "60000", 1);
  }
  void TearDown() override {
    unsetenv("QVZTA_CALL_TIMEOUT_MS");
    unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
  }
  Launch_double &d() { return Launch_double::get(); }
};

struct Ta_row {
  char const *uuid;
  bool kept;
  char const *what;
};
Ta_row const kTas[] = {{kQuits, false, "a TA that quits with its last session"},
                       {kKept, true, "a kept-alive TA"}};

// Two clients, each with a session to the TA, and the TA's ends before.
struct Two_clients {
  explicit Two_clients(Ta_row const &row)
      : ta(row), forced(Launch_double::get().forced(row.uuid)), ends(Launch_double::get().ends(row.uuid).size()),
        sa(a.open(row.uuid)), sb(b.open(row.uuid)) {}
  // The TA's end once both closed: a TA that quits did so at its last
  // close, through its quit (so every close entry point before it returned
  // and its destroy entry point ran); a kept-alive one still runs. Neither
  // was ended by force.
  void expect_end() const {
    Launch_double &d = Launch_double::get();
    EXPECT_EQ(d.forced(ta.uuid), forced) << "a TA ended by force as its clients closed";
    std::vector<int> e = d.ends(ta.uuid);
    if (ta.kept) {
      EXPECT_EQ(e.size(), ends) << "the kept-alive TA ended";
    } else {
      ASSERT_EQ(e.size(), ends + 1) << "the TA did not end with its last session";
      EXPECT_EQ(e.back(), kTaExit) << "not ended by its quit";
    }
  }
  Ta_row const &ta;
  int const forced;
  size_t const ends;
  Client a, b;
  uint32_t const sa, sb;
};

// One client's close runs in the TA (its close entry point held open by
// the test) while the other client closes the TA's last session: the
// first close is its client's request, not work for nobody. The TA is not
// ended, the held close runs to its end and a kept-alive TA keeps its
// count.
TEST_F(ClientHolds, ACloseRunningWhileAnotherClientClosesEndsNoTa) {
  for (Ta_row const &ta : kTas) {
    SCOPED_TRACE(ta.what);
    Two_clients two(ta);
    uint32_t const sa = two.sa, sb = two.sb;
    ASSERT_NE(sa, 0u);
    ASSERT_NE(sb, 0u);
    uint32_t counted = count(sa);
    ASSERT_NE(counted, 0u);
    Mark held;
    TEE_Param p[4] = {held.param()};
    ASSERT_EQ(invoke(sa, kSessHoldClose, 0x5, p), TEE_SUCCESS);
    std::future<void> first = on_a_thread([sa] { TEE_CloseSession(sa); });
    ASSERT_TRUE(held.made()) << "the first close never reached its entry point";
    std::future<void> second = on_a_thread([sb] { TEE_CloseSession(sb); });
    // The second close has been decided on once its session no longer
    // holds the TA.
    ZtaMgmt::Client_holds::Counts c{};
    EXPECT_TRUE(seen_within([&] { return !holds_of(ta.uuid, &c) || c.sessions == 0; }));
    held.let_go();
    ASSERT_EQ(first.wait_for(kStall), std::future_status::ready) << "the first close never returned";
    ASSERT_EQ(second.wait_for(kStall), std::future_status::ready) << "the second close never returned";
    two.expect_end();
    if (ta.kept) {
      uint32_t s = two.a.open(ta.uuid);
      EXPECT_EQ(count(s), counted + 1) << "the kept-alive TA lost its memory";
      TEE_CloseSession(s);
    }
  }
}

// The two many-round cases start a TA by forking this test while other
// threads of it call the loader; under the ARM emulator such a child can
// stop for good in the emulator's own locks. The armhf tree tries two
// closes at once through the whole TEE instead (run_tee_dead_peer_test).
#if defined(__arm__)
#define CLIENT_HOLDS_SKIP_UNDER_EMULATOR() GTEST_SKIP() << "many forks beside calling threads: see the whole-TEE case"
#else
#define CLIENT_HOLDS_SKIP_UNDER_EMULATOR() static_cast<void>(0)
#endif

// Rounds of the many-round cases: a round starts a TA afresh whenever it
// ends, which a sanitized TA (address or thread sanitizer) makes about ten
// times slower; fewer rounds there keep the cases within their bounds on a
// loaded machine.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CLIENT_HOLDS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(CLIENT_HOLDS_SANITIZED)
constexpr int kCloseRounds = 30, kRaceRounds = 100;
#else
constexpr int kCloseRounds = 100, kRaceRounds = 1000;
#endif

// Two clients close their sessions of one TA at the same moment,
// kCloseRounds times: no round ends the TA by force.
TEST_F(ClientHolds, TwoClientsClosingAtTheSameMomentEndNoTa) {
  CLIENT_HOLDS_SKIP_UNDER_EMULATOR();
  constexpr int kRounds = kCloseRounds;
  for (Ta_row const &ta : kTas) {
    SCOPED_TRACE(ta.what);
    uint32_t counted = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Two_clients two(ta);
      uint32_t const sa = two.sa, sb = two.sb;
      ASSERT_NE(sa, 0u);
      ASSERT_NE(sb, 0u);
      uint32_t now = count(sb);
      if (ta.kept && counted) {
        ASSERT_EQ(now, counted + 1) << "the kept-alive TA lost its memory";
      }
      counted = now;
      std::atomic<int> ready{0};
      auto close_at_once = [&ready](uint32_t s) {
        meet_the_other(ready);
        TEE_CloseSession(s);
      };
      std::future<void> first = on_a_thread([&] { close_at_once(sa); });
      std::future<void> second = on_a_thread([&] { close_at_once(sb); });
      ASSERT_EQ(first.wait_for(kStall), std::future_status::ready) << "a close never returned";
      ASSERT_EQ(second.wait_for(kStall), std::future_status::ready) << "a close never returned";
      two.expect_end();
      if (HasFailure()) return;
    }
  }
}

// A TA at work for a session that its client closes meanwhile is kept
// while somebody else holds it: another client's session, or another
// client's open on its way (queued behind the work). The work, the close
// and the open are all answered once the work ends, and the TA serves on.
TEST_F(ClientHolds, ATaAtWorkForAClosedSessionIsKeptWhileAClientHoldsIt) {
  enum class Holder { kSession, kOpen };
  struct Row {
    Holder holder;
    char const *what;
  } const rows[] = {{Holder::kSession, "another client's session"}, {Holder::kOpen, "an open on its way"}};
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    int forced = d().forced(kQuits);
    Client a, b;
    uint32_t sa = a.open(kQuits);
    ASSERT_NE(sa, 0u);
    uint32_t sb = row.holder == Holder::kSession ? b.open(kQuits) : 0;
    Mark held;
    std::vector<uint8_t> in = {1, 2, 3}, out(3);
    TEE_Param p[4] = {held.param()};
    p[1].memref.buffer = in.data();
    p[1].memref.size = 3;
    p[2].memref.buffer = out.data();
    p[2].memref.size = 3;
    TEE_Result worked = ~0u;
    std::future<void> work = on_a_thread([&] { worked = invoke(sa, kSessHold, 0x1655, p); });
    ASSERT_TRUE(held.made()) << "the work never began";
    TEE_Result opened = ~0u;
    std::future<void> open;
    ZtaMgmt::Client_holds::Counts c{};
    if (row.holder == Holder::kOpen) {
      open = on_a_thread([&] { sb = b.open(kQuits, &opened); });
      ASSERT_TRUE(seen_within([&] { return holds_of(kQuits, &c) && c.opens == 1; })) << "the open never held";
    }
    std::future<void> closed = on_a_thread([sa] { TEE_CloseSession(sa); });
    ASSERT_TRUE(seen_within([&] { return !holds_of(kQuits, &c) || c.sessions == 0 + (row.holder == Holder::kSession); }));
    held.let_go();
    ASSERT_EQ(work.wait_for(kStall), std::future_status::ready) << "the work was never answered";
    ASSERT_EQ(closed.wait_for(kStall), std::future_status::ready) << "the close never returned";
    if (open.valid()) {
      ASSERT_EQ(open.wait_for(kStall), std::future_status::ready) << "the open was never answered";
      EXPECT_EQ(opened, TEE_SUCCESS) << std::hex << opened;
    }
    EXPECT_EQ(worked, 0u) << std::hex << worked;
    EXPECT_EQ(d().forced(kQuits), forced) << "the TA was ended while a client held it";
    ASSERT_NE(sb, 0u);
    EXPECT_EQ(session_calls::reverse_123(sb), TEE_SUCCESS) << "the TA no longer serves its holder";
    TEE_CloseSession(sb);
  }
}

// The last session of a TA at work for nobody closes while another client
// opens the TA, kRaceRounds times: the close stops the TA or the open holds it
// first, and either way the honest open is served (by a fresh instance
// when the one it found was stopped).
TEST_F(ClientHolds, AnOpenRacingTheCloseThatStopsATaIsServed) {
  CLIENT_HOLDS_SKIP_UNDER_EMULATOR();
  constexpr int kRounds = kRaceRounds;
  int refused = 0;
  TEE_Result first_refusal = 0;
  for (int round = 0; round < kRounds; ++round) {
    Client a, b;
    uint32_t sa = a.open(kQuits);
    ASSERT_NE(sa, 0u) << "round " << round;
    Mark held;
    TEE_Param p[4] = {held.param()};
    std::future<void> work = on_a_thread([&] { invoke(sa, kSessHold, 0x0005, p); });
    ASSERT_TRUE(held.made()) << "the work never began, round " << round;
    std::atomic<int> ready{0};
    TEE_Result opened = ~0u;
    uint32_t sb = 0;
    std::future<void> open = on_a_thread([&] {
      meet_the_other(ready);
      sb = b.open(kQuits, &opened);
    });
    std::future<void> closed = on_a_thread([&] {
      meet_the_other(ready);
      TEE_CloseSession(sa);
    });
    // An open that held the TA first waits behind the work.
    ZtaMgmt::Client_holds::Counts c{};
    ASSERT_TRUE(seen_within([&] {
      return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             (holds_of(kQuits, &c) && c.sessions == 0);
    }));
    held.let_go();
    ASSERT_EQ(work.wait_for(kStall), std::future_status::ready);
    ASSERT_EQ(closed.wait_for(kStall), std::future_status::ready);
    ASSERT_EQ(open.wait_for(kStall), std::future_status::ready);
    if (opened != TEE_SUCCESS && refused++ == 0) first_refusal = opened;
    if (sb) TEE_CloseSession(sb);
  }
  EXPECT_EQ(refused, 0) << "honest opens refused of " << kRounds << ", the first 0x" << std::hex << first_refusal;
}

}  // namespace

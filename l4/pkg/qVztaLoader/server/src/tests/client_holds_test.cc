// Who holds a TA through the session layer: closes of honest clients at
// the same moment never end a TA (a close in flight is its client's own
// request), each close entry point runs to its end and a kept-alive TA
// keeps what it holds in memory; a TA at work for a session closed is kept
// while another client's session or an open on its way holds it, and an
// open racing the close that stops a TA is served. An open or a start hung
// for nobody is stopped once the client of every open waiting on it is
// gone, and not before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launch_double.h"
#include "log_capture.h"
#include "session_calls.h"
#include "session_layer.h"
#include "tas/session_ta_cmds.h"
#include "zta_instance.h"

namespace {

// The session test TA under UUIDs of their own: one that quits with its
// last session and a kept-alive one.
char const kQuits[] = "5e551000000000000000000000000a11";
char const kKept[] = "5e551000000000000000000000000a12";
// One whose create entry point polls a pipe nobody writes.
char const kUnseenStart[] = "5e551000000000000000000000000a0f";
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
  // An open for client, with TA parameters; its result (*session: the
  // session, 0 on failure).
  TEE_Result open(char const *uuid, uint32_t types, TEE_Param p[4], Client_presence const *client, uint32_t *session) {
    client_identity id = {};
    id.uuid = uuid_of(uuid);
    uint32_t origin = 0;
    return TEE_OpenSession(ctx_, &id, types, p, session, &origin, client);
  }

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
    d.add(kUnseenStart, ZTA_SESSION_TA_UNSEENSTART);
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

// The client of an open as the normal world's mark tells it: gone once the
// test says so. It counts the loader's looks at it, the signal that the
// loader decided on the TA after the test's last step.
class Test_client : public Client_presence {
 public:
  bool gone() const override {
    ++looks_;
    return gone_.load();
  }
  void go() { gone_ = true; }
  // Waits until the loader looked at this client n more times.
  bool looked_again(int n) const {
    int from = looks_.load();
    return seen_within([&] { return looks_.load() >= from + n; });
  }

 private:
  std::atomic<bool> gone_{false};
  mutable std::atomic<int> looks_{0};
};

// An open for a client of its own on a thread of its own, left behind if
// it is never answered, with what it uses.
struct Opener {
  Client ctx;
  Test_client client;
  TEE_Result got = ~0u;
  std::promise<void> done;
};

// Starts an open of uuid, hung in the TA's open entry point when
// hang_at_open; *answered is ready once it is answered.
std::shared_ptr<Opener> start_open(char const *uuid, bool hang_at_open, std::future<void> *answered) {
  auto o = std::make_shared<Opener>();
  *answered = o->done.get_future();
  std::thread([o, uuid, hang_at_open] {
    TEE_Param p[4] = {};
    p[0].value.a = hang_at_open ? uint32_t(kSessHangUnseenOpen) : 0u;
    uint32_t s = 0;
    o->got = o->ctx.open(uuid, hang_at_open ? 1 : 0, p, &o->client, &s);
    o->done.set_value();
  }).detach();
  return o;
}

// Opens, hung for nobody in the TA's open entry point or in its start,
// from clients that go away one after the other: the TA is kept while any
// of them is there, and stopped ("works for no client any more") once the
// last is gone; every open is answered then. With more than one, the
// others queue behind the first (behind its open at the TA, or waiting
// for its start), as a client sending opens again and again makes them;
// the client that stays is the first or the last to come.
TEST_F(ClientHolds, AnOpenOrStartHungForNobodyIsStoppedOnceEveryClientOfItsOpensIsGone) {
  enum class Hang { kOpen, kStart };
  struct Row {
    Hang hang;
    size_t clients;
    bool first_stays;
    char const *what;
  } const rows[] = {
      {Hang::kOpen, 1, true, "an open whose client goes"},
      {Hang::kOpen, 2, true, "two clients' opens, the one at the TA stays"},
      {Hang::kOpen, 2, false, "two clients' opens, the one queued behind stays"},
      {Hang::kOpen, 4, false, "opens sent again and again behind the hung one"},
      {Hang::kStart, 1, true, "a start whose client goes"},
      {Hang::kStart, 2, true, "two clients' opens, the starter stays"},
      {Hang::kStart, 2, false, "two clients' opens, the one waiting for the start stays"},
      {Hang::kStart, 4, false, "opens sent again and again behind the hung start"},
  };
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    char const *uuid = row.hang == Hang::kOpen ? kQuits : kUnseenStart;
    Log_file log;
    ASSERT_TRUE(log.ok());
    // The test's own failures are in the log too: told where they are seen.
    struct Tell {
      Log_file const &log;
      ~Tell() {
        if (::testing::Test::HasFailure()) fprintf(stderr, "%s", log.text().c_str());
      }
    } tell{log};
    int const forced = d().forced(uuid);
    size_t const ends = d().ends(uuid).size();
    std::vector<std::shared_ptr<Opener>> who;
    std::vector<std::future<void>> opens;
    // How many opens hold the TA, or wait for its start.
    auto arrived = [&] {
      ZtaMgmt::Client_holds::Counts c{};
      if (row.hang == Hang::kStart) return ZtaMgmt::Instances::opens_waiting_for_start(uuid_of(uuid));
      return holds_of(uuid, &c) ? size_t(c.opens) : size_t(0);
    };
    for (size_t i = 0; i < row.clients; ++i) {
      opens.emplace_back();
      who.push_back(start_open(uuid, row.hang == Hang::kOpen, &opens.back()));
      // One after the other: the first is the one at the TA (or its
      // starter) before the next comes, the loader looking at it.
      ASSERT_TRUE(seen_within([&] { return arrived() == i + 1; })) << "open " << i << " never arrived";
      if (i == 0) {
        ASSERT_TRUE(who.front()->client.looked_again(1)) << "the first open was never looked at";
      }
    }
    Test_client &stays = row.first_stays ? who.front()->client : who.back()->client;
    for (auto const &o : who)
      if (&o->client != &stays) o->client.go();
    ASSERT_TRUE(stays.looked_again(2));
    EXPECT_EQ(d().forced(uuid), forced) << "the TA was stopped while a client's open held it";
    EXPECT_EQ(log.count(std::string("ZTA[") + uuid + "] works for no client any more"), 0u) << log.text();
    stays.go();
    for (size_t i = 0; i < row.clients; ++i)
      ASSERT_EQ(opens[i].wait_for(kStall), std::future_status::ready) << "open " << i << " was never answered";
    TEE_Result const expected = row.hang == Hang::kOpen ? TEE_ERROR_TARGET_DEAD : 0xFFFF0008;
    for (size_t i = 0; i < row.clients; ++i)
      EXPECT_EQ(who[i]->got, expected) << "open " << i << std::hex << " " << who[i]->got;
    EXPECT_EQ(d().forced(uuid), forced + 1) << "the TA was not stopped";
    EXPECT_TRUE(d().wait_ends(uuid, ends + 1)) << "the TA's task did not end";
    EXPECT_EQ(log.count(std::string("ZTA[") + uuid + "] works for no client any more, stop it..."), 1u)
        << log.text();
  }
  // A new client is served.
  Client c;
  uint32_t s = c.open(kQuits);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(session_calls::reverse_123(s), TEE_SUCCESS);
  TEE_CloseSession(s);
}

// A client's open hung for nobody in the TA while another client holds a
// session of the TA: the gone client's open does not stop a TA a live
// session holds; the holder's close then stops it, and is answered.
TEST_F(ClientHolds, AnOpenHungForNobodyIsKeptWhileAnotherClientsSessionHoldsTheTa) {
  Log_file log;
  ASSERT_TRUE(log.ok());
  int const forced = d().forced(kQuits);
  Client holder;
  uint32_t held = holder.open(kQuits);
  ASSERT_NE(held, 0u);
  std::future<void> open;
  std::shared_ptr<Opener> o = start_open(kQuits, true, &open);
  ASSERT_TRUE(o->client.looked_again(1)) << "the open was never looked at";
  o->client.go();
  ASSERT_TRUE(o->client.looked_again(2));
  EXPECT_EQ(d().forced(kQuits), forced) << "the TA was stopped while a client's session held it";
  EXPECT_TRUE(session_calls::within([held] { TEE_CloseSession(held); }, kStall)) << "the holder's close never returned";
  ASSERT_EQ(open.wait_for(kStall), std::future_status::ready) << "the open was never answered";
  EXPECT_EQ(o->got, TEE_ERROR_TARGET_DEAD);
  EXPECT_EQ(d().forced(kQuits), forced + 1) << "the TA was not stopped";
  EXPECT_EQ(log.count(std::string("ZTA[") + kQuits + "] works for no client any more, stop it..."), 1u);
}

}  // namespace

// When the driver sends a busy-answered client message again: once capacity
// it can use has come free (an answer for its own TA while that TA has
// calls in flight, any answer when it has none), not on other TAs' answers
// and not only after its back-off. Messages are laid out as the client
// library writes them: the header, then for an open the TA's UUID octets
// in values a and b of the first meta parameter.
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nq_protocol.h>
#include <optee_msg_record.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "client_messages.h"
#include "ta_capacity.h"

namespace {

using nw::Client_messages;
using nw::Ta_capacity;

constexpr uint64_t kMetaValueIn = 0x101;
constexpr uint32_t kCmdOpen = 0, kCmdInvoke = 1, kCmdClose = 2;

struct Msg {
  optee_msg_record h{};
  uint64_t param[4]{};  // the first parameter: attr, a, b, c
  uint8_t const *first() const { return h.cmd == kCmdOpen ? reinterpret_cast<uint8_t const *>(param) : nullptr; }
};
static_assert(sizeof(Msg) == 64, "header and one parameter");

Msg open_of(uint8_t ta) {
  Msg m;
  m.h.cmd = kCmdOpen;
  m.h.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  m.h.num_params = 2;
  uint8_t uuid[16] = {ta, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80};
  m.param[0] = kMetaValueIn;
  std::memcpy(&m.param[1], uuid, 16);
  return m;
}

Msg on_session(uint32_t cmd, uint32_t session) {
  Msg m;
  m.h.cmd = cmd;
  m.h.session = session;
  m.h.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  return m;
}

optee_msg_record carried_out(Msg const &m, uint32_t session = 0) {
  optee_msg_record r = m.h;
  r.ret = 0;
  r.ret_origin = 4;
  if (m.h.cmd == kCmdOpen) r.session = session;
  return r;
}

optee_msg_record busy(Msg const &m) {
  optee_msg_record r = m.h;
  r.ret = OPTEE_RESULT_BUSY;
  r.ret_origin = OPTEE_ORIGIN_TEE;
  return r;
}

// Sends m and has it carried out at once.
void round_trip(Ta_capacity &c, Msg const &m, uint32_t session = 0) {
  Ta_capacity::Ticket t = c.sent(m.h, m.first());
  c.answered(t, carried_out(m, session), false);
}

// TA 1 has a call in flight (held); a second open of TA 1 was answered
// busy. Session 7 is TA 1's, session 9 TA 2's.
TEST(TaCapacity, ABusyMessageGoesAgainOnlyWhenCapacityItCanUseCameFree) {
  struct Case {
    char const *what;
    std::function<void(Ta_capacity &, Ta_capacity::Ticket const &held)> before_busy, after_busy;
    bool freed;
  };
  auto none = [](Ta_capacity &, Ta_capacity::Ticket const &) {};
  Msg const held_open = open_of(1);
  Case const cases[] = {
      {"nothing came back", none, none, false},
      {"another TA's open was carried out", none, [](Ta_capacity &c, auto &) { round_trip(c, open_of(2)); }, false},
      {"an invoke on another TA's session was carried out", none,
       [](Ta_capacity &c, auto &) { round_trip(c, on_session(kCmdInvoke, 9)); }, false},
      {"another message of its TA was answered busy too", none,
       [](Ta_capacity &c, auto &) {
         Msg m = open_of(1);
         c.answered(c.sent(m.h, m.first()), busy(m), true);
       },
       false},
      {"its TA's call in flight returned", none,
       [&](Ta_capacity &c, auto &held) { c.answered(held, carried_out(held_open, 11), false); }, true},
      {"its TA's call returned while the busy one was on its way",
       [&](Ta_capacity &c, auto &held) { c.answered(held, carried_out(held_open, 11), false); }, none, true},
      {"an invoke on a session of its TA was carried out", none,
       [](Ta_capacity &c, auto &) { round_trip(c, on_session(kCmdInvoke, 7)); }, true},
  };
  for (Case const &k : cases) {
    Ta_capacity c;
    round_trip(c, open_of(1), 7);
    round_trip(c, open_of(2), 9);
    Ta_capacity::Ticket held = c.sent(held_open.h, held_open.first());
    Msg const again = open_of(1);
    Ta_capacity::Ticket t = c.sent(again.h, again.first());
    k.before_busy(c, held);
    c.answered(t, busy(again), true);
    c.wait(t);
    k.after_busy(c, held);
    EXPECT_EQ(c.capacity_freed(t), k.freed) << k.what;
  }
}

// Busy messages of one TA wait in line: each answer for the TA lets the
// first of them go, not all of them at once.
TEST(TaCapacity, EachAnswerForATaLetsItsFirstWaitingMessageGo) {
  Ta_capacity c;
  Msg const m = open_of(1);
  Ta_capacity::Ticket held[2] = {c.sent(m.h, m.first()), c.sent(m.h, m.first())};
  Ta_capacity::Ticket waiting[3];
  for (auto &w : waiting) {
    w = c.sent(m.h, m.first());
    c.answered(w, busy(m), true);
    c.wait(w);
  }
  EXPECT_FALSE(c.capacity_freed(waiting[0]));
  c.answered(held[0], carried_out(m, 21), false);
  EXPECT_TRUE(c.capacity_freed(waiting[0]));
  EXPECT_FALSE(c.capacity_freed(waiting[1])) << "one place came free, not two";
  // The first one gives up its turn (its back-off ran out as it was let go):
  // the next answer is the second one's.
  c.stop_waiting(waiting[0]);
  c.answered(held[1], carried_out(m, 22), false);
  EXPECT_TRUE(c.capacity_freed(waiting[1]));
  // Nothing of the TA in flight any more: its places are free, the rest go.
  EXPECT_TRUE(c.capacity_freed(waiting[2]));
}

// A busy answer for a TA with nothing in flight means every worker was
// taken: any answer frees it.
TEST(TaCapacity, ABusyMessageOfATaWithNothingInFlightGoesAgainOnAnyAnswer) {
  Ta_capacity c;
  Msg const m = open_of(3);
  Ta_capacity::Ticket t = c.sent(m.h, m.first());
  c.answered(t, busy(m), true);
  c.wait(t);
  EXPECT_FALSE(c.capacity_freed(t));
  round_trip(c, open_of(2));
  EXPECT_TRUE(c.capacity_freed(t));
}

// Session s has a call of its own in flight and a second one answered busy
// while TA 1 has an open in flight; that open returns. Only when s is tied
// to TA 1 does that free the busy call.
TEST(TaCapacity, SessionsAreTiedToTheirTaUpToTheBoundAndUntilTheirClose) {
  struct Case {
    char const *what;
    uint32_t opened;  // sessions opened for TA 1 (1, 2, ...)
    uint32_t s;
    bool closed;
    bool freed;
  };
  Case const cases[] = {
      {"the last session within the bound", Ta_capacity::kSessionsKept, Ta_capacity::kSessionsKept, false, true},
      {"the first session past the bound", Ta_capacity::kSessionsKept + 1, Ta_capacity::kSessionsKept + 1, false,
       false},
      {"a closed session", 3, 2, true, false},
  };
  for (Case const &k : cases) {
    Ta_capacity c;
    for (uint32_t s = 1; s <= k.opened; ++s) round_trip(c, open_of(1), s);
    if (k.closed) round_trip(c, on_session(kCmdClose, k.s));
    Msg const held_open = open_of(1);
    Ta_capacity::Ticket held = c.sent(held_open.h, held_open.first());
    Msg const call = on_session(kCmdInvoke, k.s);
    c.sent(call.h, call.first());  // in flight
    Ta_capacity::Ticket t = c.sent(call.h, call.first());
    c.answered(t, busy(call), true);
    c.wait(t);
    c.answered(held, carried_out(held_open, 500), false);
    EXPECT_EQ(c.capacity_freed(t), k.freed) << k.what;
  }
}

// Sessions not tied to a TA (never opened here, or past the bound) count
// together, as the gate counts them: a busy call on one of them waits for
// an answer of that count, not for any other TA's answer.
TEST(TaCapacity, SessionsNotTiedShareOneCount) {
  Ta_capacity c;
  Msg const on_300 = on_session(kCmdInvoke, 300), on_301 = on_session(kCmdInvoke, 301);
  Ta_capacity::Ticket held = c.sent(on_300.h, on_300.first());
  Ta_capacity::Ticket t = c.sent(on_301.h, on_301.first());
  c.answered(t, busy(on_301), true);
  c.wait(t);
  round_trip(c, open_of(2));
  EXPECT_FALSE(c.capacity_freed(t)) << "another TA's answer let it go";
  c.answered(held, carried_out(on_300), false);
  EXPECT_TRUE(c.capacity_freed(t));
}

// A carrier whose gate has answered each message when post returns.
nw::Carrier at_once(std::function<bool(nq_entry const &)> gate) {
  return {[gate](nq_entry const &e, long) -> uint64_t { return gate(e) ? 1 : 0; },
          [](uint64_t, long) { return true; }, [](uint64_t) {}};
}

// A gate whose echo comes only to a wait without a bound (so every
// bounded wait runs out). With take, it takes each message as the real
// gate does, marking its sequence word, and carries it out.
struct Late_gate {
  uint8_t *pool = nullptr;
  uint64_t pa = 0;
  bool take = false;
  std::vector<uint32_t> sequences;  // as posted
  unsigned given_up = 0, carried_out = 0;
  uint32_t *word(nq_entry const &e) {
    return reinterpret_cast<uint32_t *>(pool + (e.arg1 - pa) + offsetof(optee_msg_record, cancel_id));
  }
  nw::Carrier carrier() {
    return {[this](nq_entry const &e, long) -> uint64_t {
              if (e.sub_command != NQ_CLIENT_API_ZTA_MSG) return 1;
              sequences.push_back(uint32_t(e.arg3));
              uint32_t seq = uint32_t(e.arg3);
              if (take && __atomic_compare_exchange_n(word(e), &seq, seq | 0x80000000u, false, __ATOMIC_SEQ_CST,
                                                      __ATOMIC_SEQ_CST)) {
                ++carried_out;
                optee_msg_record h;
                std::memcpy(&h, pool + (e.arg1 - pa), sizeof h);
                h.ret = 0;
                h.ret_origin = 4;
                std::memcpy(pool + (e.arg1 - pa), &h, sizeof h);
              }
              return 7;
            },
            [this](uint64_t, long timeout_ms) { return timeout_ms < 0 || !pool; },
            [this](uint64_t) { ++given_up; }};
  }
};

// No echo within the give-up time: a message the gate has not taken is
// withdrawn (its sequence word cleared, so the stale entry never runs) and
// reported not carried out; one the gate took is waited for and its
// result reported, never "not carried out".
TEST(ClientMessages, AMessageWithoutAnEchoIsWithdrawnUnlessTheGateTookIt) {
  constexpr uint64_t kPool = 0x3E000000;
  constexpr uint32_t kPoolSize = 0x1000;
  int r = L4Re::Host::phys_mem_create();
  ASSERT_TRUE(r == 0 || r == -EEXIST);
  for (bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken by the gate" : "not taken");
    Late_gate gate;
    gate.take = take;
    Client_messages m(gate.carrier());
    ASSERT_EQ(m.register_pool(kPool + (take ? kPoolSize : 0), kPoolSize), 0);
    gate.pool = m.pool();
    gate.pa = m.pool_pa();
    Msg const call = on_session(kCmdInvoke, 5);
    std::memcpy(m.pool(), &call, sizeof call);
    EXPECT_EQ(m.post(gate.pa, sizeof call), take ? 0 : -5);
    ASSERT_EQ(gate.sequences.size(), 1u);
    EXPECT_NE(gate.sequences[0], 0u);
    optee_msg_record back;
    std::memcpy(&back, m.pool(), sizeof back);
    EXPECT_EQ(back.cancel_id, take ? gate.sequences[0] | 0x80000000u : 0u);
    EXPECT_EQ(gate.given_up, take ? 0u : 1u);
    EXPECT_EQ(gate.carried_out, take ? 1u : 0u);
    EXPECT_EQ(back.ret, take ? 0u : OPTEE_RESULT_NOT_CARRIED_OUT);
  }
}

// A gate that allows one message per TA in flight and answers the others
// busy; the messages of a held TA wait until it is let go.
class Fake_gate {
 public:
  explicit Fake_gate(uint8_t *pool, uint64_t pool_pa) : pool_(pool), pa_(pool_pa) {}

  bool carry(nq_entry const &e) {
    uint8_t *rec = pool_ + (e.arg1 - pa_);
    optee_msg_record h;
    std::memcpy(&h, rec, sizeof h);
    uint8_t ta = rec[sizeof h + 8];
    std::unique_lock<std::mutex> l(mu_);
    ++sends_[e.arg1];
    if (in_flight_[ta]) {
      h.ret = OPTEE_RESULT_BUSY;
      h.ret_origin = OPTEE_ORIGIN_TEE;
      std::memcpy(rec, &h, sizeof h);
      return true;
    }
    in_flight_[ta] = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return !held_[ta]; });
    in_flight_[ta] = false;
    h.ret = 0;
    h.ret_origin = 4;
    h.session = 40 + ta;
    std::memcpy(rec, &h, sizeof h);
    return true;
  }
  void hold(uint8_t ta, bool on) {
    std::lock_guard<std::mutex> l(mu_);
    held_[ta] = on;
    cv_.notify_all();
  }
  bool wait_in_flight(uint8_t ta) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return in_flight_[ta]; });
  }
  unsigned sends(uint64_t pa) {
    std::lock_guard<std::mutex> l(mu_);
    return sends_[pa];
  }

 private:
  uint8_t *pool_;
  uint64_t pa_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint8_t, bool> in_flight_, held_;
  std::map<uint64_t, unsigned> sends_;
};

// Its TA's call returns: the busy open goes again at once, though its
// back-off would keep it waiting far longer than the test waits.
TEST(ClientMessages, ABusyMessageGoesAgainWhenItsTasCallReturnsNotAfterItsBackOff) {
  constexpr uint64_t kPool = 0x3F000000;
  constexpr uint32_t kPoolSize = 0x2000, kPart = 0x1000;
  int r = L4Re::Host::phys_mem_create();
  ASSERT_TRUE(r == 0 || r == -EEXIST);
  Fake_gate *gate = nullptr;
  nw::Retry_times times;
  times.first_ms = times.most_ms = 90000;
  // The pool's registration has its echo at once.
  Client_messages m(at_once([&](nq_entry const &e) { return e.sub_command != NQ_CLIENT_API_ZTA_MSG || gate->carry(e); }),
                    times);
  ASSERT_EQ(m.register_pool(kPool, kPoolSize), 0);
  Fake_gate fake(m.pool(), kPool);
  gate = &fake;
  Msg const open = open_of(1);
  std::memcpy(m.pool(), &open, sizeof open);
  std::memcpy(m.pool() + kPart, &open, sizeof open);

  fake.hold(1, true);
  auto first = std::async(std::launch::async, [&] { return m.post(kPool, sizeof open); });
  ASSERT_TRUE(fake.wait_in_flight(1));
  auto second = std::async(std::launch::async, [&] { return m.post(kPool + kPart, sizeof open); });
  ASSERT_TRUE(m.wait_busy(1, 60000));
  EXPECT_EQ(fake.sends(kPool + kPart), 1u);
  fake.hold(1, false);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(first.get(), 0);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the busy open waits out its back-off though its TA's call returned";
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(fake.sends(kPool + kPart), 2u);
  optee_msg_record back;
  std::memcpy(&back, m.pool() + kPart, sizeof back);
  EXPECT_EQ(back.ret, 0u);
  EXPECT_EQ(back.session, 41u);
}

// The client's mark on a message (its client went away) may come while
// the TEE answers the message busy: the sending after carries it, for the
// head goes back as the caller wrote it all but that mark. A busy answer is
// the caller's only once its client is marked gone; until then the message
// goes again, however long the TEE stays busy.
TEST(ClientMessages, ABusyMessageGoesAgainUntilCarriedOutOrItsClientIsMarkedGone) {
  constexpr uint64_t kPool = 0x3D000000;
  constexpr uint32_t kPoolSize = 0x1000;
  constexpr size_t kBusyAnswers = 2000;  // busy answers in a row before the client goes
  int r = L4Re::Host::phys_mem_create();
  ASSERT_TRUE(r == 0 || r == -EEXIST);
  struct Row {
    bool stays_busy;  // the TEE answers busy after the mark too
    char const *what;
  } const rows[] = {
      {false, "the TEE carries it out once it has room"},
      {true, "the TEE stays busy: the busy answer is the caller's"},
  };
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    nw::Retry_times times;
    times.first_ms = times.most_ms = 1;
    uint8_t *pool = nullptr;
    std::atomic<size_t> sendings{0};
    // As a gate answers: the result words alone; the mark as each sending
    // found it decides.
    Client_messages m(at_once([&](nq_entry const &e) {
                        if (e.sub_command != NQ_CLIENT_API_ZTA_MSG) return true;
                        ++sendings;
                        bool done = optee_msg_mark(pool) == OPTEE_CLIENT_GONE && !row.stays_busy;
                        uint32_t answer[2] = {done ? 0u : uint32_t(OPTEE_RESULT_BUSY),
                                              done ? 4u : uint32_t(OPTEE_ORIGIN_TEE)};
                        std::memcpy(pool + offsetof(optee_msg_record, ret), answer, sizeof answer);
                        return true;
                      }),
                      times);
    ASSERT_EQ(m.register_pool(kPool, kPoolSize), 0);
    pool = m.pool();
    Msg const open = open_of(1);
    std::memcpy(pool, &open, sizeof open);
    auto posted = std::async(std::launch::async, [&] { return m.post(kPool, sizeof open); });
    EXPECT_TRUE(m.wait_busy(kBusyAnswers, 60000));
    EXPECT_NE(posted.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a busy message was given up";
    // The client goes, as the client library marks it.
    optee_msg_set_mark(pool, OPTEE_CLIENT_GONE);
    ASSERT_EQ(posted.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << (row.stays_busy ? "a busy message of a client gone went on for ever"
                           : "no sending after the mark carried it");
    EXPECT_EQ(posted.get(), 0);
    optee_msg_record back;
    std::memcpy(&back, pool, sizeof back);
    EXPECT_EQ(back.ret, row.stays_busy ? uint32_t(OPTEE_RESULT_BUSY) : 0u);
    EXPECT_GT(sendings.load(), kBusyAnswers);
  }
}

}  // namespace

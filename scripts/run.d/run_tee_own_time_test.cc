// Step 1's serving TEE (armhf tree) judges each TA by the time it spends
// itself, with the loader's and the driver's own bounds: a TA whose main
// thread blocks for good is ended and its client answered, whatever its
// other threads wait on and whoever holds sessions to it; TAs hung so, or
// with hung calls, hold up no client of another TA; a TA blocked on the
// storage server while it stands still is not ended. Nothing here is timed:
// each check is on the order of answers and ends.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <l4/host/call_partner.h>
#include <qv_testing/blocked_call.h>
#include <qv_testing/stopped_process.h>

#include "serving_tee.h"
#include "session_ta_cmds.h"
#include "tee_step_fixture.h"
#include "test_zta_cmds.h"

namespace {

using namespace tee_step;
using serving_tee::count;

constexpr uint32_t kBusy = 0xFFFF000D;
constexpr uint32_t kValueIn = 1, kValueOut = 2, kMemIn = 9, kMemOut = 10;
// The loader's built-in test TAs beside those of the fixture:
// test_zta_client (raw loader calls) and the two boot modules of
// test_ta2ta_caller.
constexpr char kClientTa[] = "0102030405060708090a0b0c0d0e0f81";
constexpr char kCallerTa[] = "0102030405060708090a0b0c0d0e0f86";
constexpr char kPeerTa[] = "0102030405060708090a0b0c0d0e0f87";
// Far above the loader's last bound on a hung TA at its default bounds
// under the emulator on a loaded machine: an answer not come by then never
// comes.
constexpr long kHungLimitS = 400;

// Calls sent on connections of their own and left to wait; each answer
// takes the next place in the order answers came, shared with the probes
// of the test.
class Waiting {
 public:
  ~Waiting() { join(); }
  void send(std::unique_ptr<Raw_client> c, std::string const &msg) {
    calls_.push_back(std::make_unique<Call>());
    Call *call = calls_.back().get();
    call->client = std::move(c);
    call->thread = std::thread([this, call, msg] {
      call->answer = call->client->call(msg);
      call->place = ++order_;
    });
  }
  // The place of an answer taken now.
  int take_place() { return ++order_; }
  // How many of the calls were answered so far.
  int answered() const {
    int n = 0;
    for (auto const &c : calls_) n += c->place.load() != 0 ? 1 : 0;
    return n;
  }
  void join() {
    for (auto &c : calls_)
      if (c->thread.joinable()) c->thread.join();
  }
  std::string const &answer(size_t i) const { return calls_[i]->answer; }
  size_t size() const { return calls_.size(); }

 private:
  struct Call {
    std::unique_ptr<Raw_client> client;
    std::thread thread;
    std::string answer;
    std::atomic<int> place{0};
  };
  std::vector<std::unique_ptr<Call>> calls_;
  std::atomic<int> order_{0};
};

// The TEE of the step with the demo TA installed, at its default bounds.
class TeeHungTas : public TeeSecureFile {
 protected:
  static std::string log() { return run_ + "/tee/launch.out"; }
  static std::string end_line(std::string const &uuid) { return "ZTA[" + uuid + "] does not answer, end it"; }
  static size_t ends(std::string const &uuid) { return count(read_file(log()), end_line(uuid)); }
  // Every end of the TA the loader brought about: ended as stuck, or
  // stopped as working for no client.
  static size_t loader_ends(std::string const &uuid) {
    return ends(uuid) + count(read_file(log()), "ZTA[" + uuid + "] works for no client any more");
  }

  // A connection holding a session of uuid (session 0 when the open failed).
  struct Holder {
    std::unique_ptr<Raw_client> c;
    uint32_t session = 0;
  };
  static Holder holder(std::string const &uuid) {
    Holder h{std::make_unique<Raw_client>(socket_, kHungLimitS), 0};
    h.session = h.c->open(uuid);
    return h;
  }
  // The caller TA of h opens a session to target in slot: true when it did.
  static bool caller_opens(Holder &h, std::string const &target, uint32_t slot) {
    std::string a = h.c->call(with_value(with_value(with_param(request(1, kCallerOpen, h.session), kMemIn, 16),
                                                    kValueIn, slot),
                                         kValueOut, 0) +
                              uuid_in_memory(target));
    return a.size() >= kAnswerHeader && get32(a, 0) == 0 && get32(a, 4) == 0 && answer_a(a, 2) == 0;
  }
  // The caller TA's command that never returns: its main thread blocks for
  // good; with cmd, another thread invokes it on slot's session again and
  // again.
  static std::string caller_pause(Holder const &h, uint32_t slot, uint32_t cmd) {
    return with_value(request(1, kCallerPause, h.session), kValueIn, slot, cmd);
  }
  // test_zta_client of h opens a bridge to target; the command that never
  // returns while another thread asks the loader again and again whether
  // that bridge's target ended; "" when the bridge was not opened.
  static std::string pause_beside_bridge(Holder &h, std::string const &target) {
    std::string a = h.c->call(with_value(with_value(with_value(with_param(request(1, kClientOpenBridge, h.session),
                                                                          kMemIn, 16),
                                                               kValueOut, 0),
                                                    0, 0),
                                         kValueOut, 0) +
                              uuid_in_memory(target));
    if (a.size() < kAnswerHeader || get32(a, 4) != 0 || answer_a(a, 3) != 0) return "";
    return with_value(request(1, kClientPauseBeside, h.session), kValueIn, answer_a(a, 1));
  }
  // An open, an invoke and a close of uuid on a connection of its own,
  // each answered in turn; what failed ("" when all were carried out with
  // success). invoke is the invoke's message for the session given.
  static std::string cycle(std::string const &uuid, std::string (*invoke)(uint32_t)) {
    Raw_client c(socket_, kHungLimitS);
    std::string open = c.call(request(0, 0, 0, uuid));
    if (open.size() < kAnswerHeader) return "the open was not answered";
    if (get32(open, 0) != 0 || get32(open, 4) != 0) return "the open answered " + hex_word(get32(open, 4));
    uint32_t s = get32(open, 12);
    std::string inv = c.call(invoke(s));
    if (inv.size() < kAnswerHeader) return "the invoke was not answered";
    if (get32(inv, 0) != 0 || get32(inv, 4) != 0) return "the invoke answered " + hex_word(get32(inv, 4));
    std::string close = c.call(request(2, 0, s));
    if (close.size() < kAnswerHeader) return "the close was not answered";
    if (get32(close, 0) != 0 || get32(close, 4) != 0) return "the close answered " + hex_word(get32(close, 4));
    return "";
  }
  static std::string hex_word(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
  }
  // The probes' invokes: the demo TA writes its file, the test TA echoes.
  static std::string demo_write(uint32_t s) {
    std::string const value = "written beside hung TAs";
    return with_value(with_param(request(1, 1, s), kMemIn, uint32_t(value.size())), kValueOut, 0) + value;
  }
  static std::string test_echo(uint32_t s) {
    return with_value(with_param(with_param(request(1, kZtaCmdEcho, s), kMemIn, 3), kMemOut, 3), kValueOut, 0) +
           "abc";
  }
  // Checks each answer of hung: the TA's end answers its client target
  // dead (origin 3).
  static void expect_ended_answers(Waiting const &hung) {
    for (size_t i = 0; i < hung.size(); ++i) {
      SCOPED_TRACE("hung call " + std::to_string(i));
      std::string const &a = hung.answer(i);
      ASSERT_GE(a.size(), kAnswerHeader) << "its client was never answered";
      EXPECT_EQ(get32(a, 0), 0u);
      EXPECT_EQ(get32(a, 4), kTargetDead) << hex_word(get32(a, 4));
      EXPECT_EQ(get32(a, 8), 3u);
    }
  }
};

// A TA is judged by what its main thread waits on, not by what its other
// threads do: one whose main thread blocks for good in a client's command
// while another thread of it keeps an innocent TA busy with calls, or asks
// the loader again and again whether its bridge's target ended, is ended
// and its client answered; the innocent TA is not ended and serves on.
TEST_F(TeeHungTas, AMainThreadBlockedForGoodIsEndedWhateverItsOtherThreadsWaitOn) {
  struct Row {
    char const *what;
    char const *ta;
  } const rows[] = {{"another thread keeps the test TA busy with echoes", kCallerTa},
                    {"another thread asks the loader again and again", kClientTa}};
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    size_t ended = ends(row.ta), innocent_ended = loader_ends(kTestTa);
    Holder h = holder(row.ta);
    ASSERT_NE(h.session, 0u);
    std::string pause;
    if (row.ta == kCallerTa) {
      ASSERT_TRUE(caller_opens(h, kTestTa, 1));
      pause = caller_pause(h, 1, kZtaCmdEcho);
    } else {
      pause = pause_beside_bridge(h, kTestTa);
      ASSERT_NE(pause, "") << "the bridge was not opened";
    }
    Waiting hung;
    hung.send(std::move(h.c), pause);
    hung.join();
    expect_ended_answers(hung);
    EXPECT_EQ(ends(row.ta), ended + 1) << "the TA blocked for good was not ended";
    EXPECT_EQ(loader_ends(kTestTa), innocent_ended) << "the innocent TA was ended";
    EXPECT_EQ(cycle(kTestTa, test_echo), "") << "the innocent TA serves on";
  }
}

// Two TAs that hold sessions to each other and each block for good in a
// client's command are both ended and both clients answered: neither waits
// on the other, and holding a session to a TA is no wait.
TEST_F(TeeHungTas, TwoTasHoldingSessionsToEachOtherAndBlockingForGoodAreBothEnded) {
  size_t ended[2] = {ends(kCallerTa), ends(kPeerTa)};
  Holder a = holder(kCallerTa), b = holder(kPeerTa);
  ASSERT_NE(a.session, 0u);
  ASSERT_NE(b.session, 0u);
  ASSERT_TRUE(caller_opens(a, kPeerTa, 0));
  ASSERT_TRUE(caller_opens(b, kCallerTa, 0));
  Waiting hung;
  std::string pa = caller_pause(a, 0, 0), pb = caller_pause(b, 0, 0);
  hung.send(std::move(a.c), pa);
  hung.send(std::move(b.c), pb);
  hung.join();
  expect_ended_answers(hung);
  EXPECT_EQ(ends(kCallerTa), ended[0] + 1);
  EXPECT_EQ(ends(kPeerTa), ended[1] + 1);
}

// Four TAs blocked for good at once (one asking the loader again and
// again, two holding sessions to each other while each keeps the test TA
// busy, and the keep-alive test TA in its hang) leave every other TA
// served: an open, invoke and close of the demo TA and of the test TA are
// each carried out, none answered busy, while all four still wait; then
// the four are ended and their clients answered.
TEST_F(TeeHungTas, FourTasBlockedForGoodLeaveEveryOtherTaServed) {
  char const *hung_tas[] = {kClientTa, kCallerTa, kPeerTa, kKeepTa};
  std::vector<size_t> ended;
  for (char const *ta : hung_tas) ended.push_back(ends(ta));
  size_t innocent_ended = loader_ends(kTestTa);
  Holder beside = holder(kClientTa), a = holder(kCallerTa), b = holder(kPeerTa), keep = holder(kKeepTa);
  for (Holder const *h : {&beside, &a, &b, &keep}) ASSERT_NE(h->session, 0u);
  std::string pause_beside = pause_beside_bridge(beside, kTestTa);
  ASSERT_NE(pause_beside, "");
  ASSERT_TRUE(caller_opens(a, kPeerTa, 0));
  ASSERT_TRUE(caller_opens(b, kCallerTa, 0));
  ASSERT_TRUE(caller_opens(a, kTestTa, 1));
  ASSERT_TRUE(caller_opens(b, kTestTa, 1));
  Waiting hung;
  std::string pa = caller_pause(a, 1, kZtaCmdEcho), pb = caller_pause(b, 1, kZtaCmdEcho);
  hung.send(std::move(beside.c), pause_beside);
  hung.send(std::move(a.c), pa);
  hung.send(std::move(b.c), pb);
  hung.send(std::move(keep.c), request(1, kZtaCmdHang, keep.session));
  struct Probe {
    char const *what;
    char const *ta;
    std::string (*invoke)(uint32_t);
  } const probes[] = {{"the demo TA", kUuid, demo_write}, {"the test TA", kTestTa, test_echo}};
  for (Probe const &p : probes) {
    SCOPED_TRACE(p.what);
    std::string failed = cycle(p.ta, p.invoke);
    int place = hung.take_place();
    EXPECT_EQ(failed, "") << "(" << hex_word(kBusy) << " is busy)";
    EXPECT_EQ(hung.answered(), 0) << "a hung TA was ended before the cycle was answered (place " << place << ")";
  }
  hung.join();
  expect_ended_answers(hung);
  for (size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(ends(hung_tas[i]), ended[i] + 1) << hung_tas[i];
  EXPECT_EQ(loader_ends(kTestTa), innocent_ended) << "the innocent TA was ended";
}

// The test TA and the keep-alive test TA each given two calls that hang
// (the test TA's hold on a file the test keeps; each call makes its file
// when it starts, so both TAs are seen taken) hold every one of the gate's
// workers: a new client of the demo TA is still served, its open, invoke
// and close each carried out while all four calls still wait.
TEST_F(TeeHungTas, TwoTasWithTwoHungCallsEachHoldUpNoNewClientOfAThird) {
  std::string const dir = run_ + "/holds";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Every session is opened first: an open waits for its TA's main thread.
  std::vector<std::pair<char const *, Holder>> holders;
  for (int k = 0; k < 2; ++k)
    for (char const *ta : {kTestTa, kKeepTa}) {
      holders.emplace_back(ta, holder(ta));
      ASSERT_NE(holders.back().second.session, 0u) << ta;
    }
  std::vector<std::string> files;
  Waiting hung;
  for (auto &[ta, h] : holders) {
    files.push_back(dir + "/" + ta + "." + std::to_string(files.size()));
    std::string const &path = files.back();
    hung.send(std::move(h.c), with_param(request(1, kZtaCmdHold, h.session), kMemIn, uint32_t(path.size())) + path);
    // Each TA's first call is taken before its second is sent.
    if (files.size() <= 2) {
      ASSERT_TRUE(serving_tee::file_shows(path)) << "the hold of " << ta << " never began";
    }
  }
  std::string failed = cycle(kUuid, demo_write);
  EXPECT_EQ(failed, "") << "(" << hex_word(kBusy) << " is busy)";
  EXPECT_EQ(hung.answered(), 0) << "a hung call was answered before the new client was served";
  // The holds end as their files go: a second hold makes its file only
  // once the first ended (each call is answered within its connection's
  // limit at the latest).
  while (hung.answered() < int(hung.size())) {
    for (std::string const &f : files) unlink(f.c_str());
    usleep(10000);
  }
  hung.join();
  for (size_t i = 0; i < hung.size(); ++i) EXPECT_GE(hung.answer(i).size(), kAnswerHeader) << "hung call " << i;
  for (std::string const &f : files) unlink(f.c_str());
}

// The TEE of the step with the demo TA installed, the loader's bounds its
// own, and the driver's give-up time so long that a call held behind a
// stopped storage server is never given up meanwhile.
class TeeStorageStop : public TeeHungTas {
 protected:
  static void SetUpTestSuite() { boot("QV_NW_GIVE_UP_MS=600000"); }
};

// A TA blocked in a call to the storage server while the test holds that
// server stopped waits on nobody's time: the demo TA's write, its main
// thread seen (as the kernel shows) waiting in a call nobody holds yet,
// stays unanswered past its bound (a hang of the test TA sent after that,
// with the same bound, is ended meanwhile) and the demo TA is not ended; its
// write is carried out once the server runs again and reads back whole.
TEST_F(TeeStorageStop, ATaCallingAStoppedStorageServerIsNotEnded) {
  std::string const value = "written while the storage server stood still";
  Holder demo = holder(kUuid), witness = holder(kTestTa);
  ASSERT_NE(demo.session, 0u);
  ASSERT_NE(witness.session, 0u);
  std::string before = demo.c->call(demo_write(demo.session));
  ASSERT_GE(before.size(), kAnswerHeader);
  ASSERT_EQ(get32(before, 4), 0u) << hex_word(get32(before, 4));
  pid_t ta = serving_tee::process(run_, std::string("ta_ns/") + kUuid);
  pid_t sst = serving_tee::process(run_, "/qVsst");
  ASSERT_GT(ta, 1);
  ASSERT_GT(sst, 1);
  size_t demo_ended = loader_ends(kUuid), witness_ended = ends(kTestTa);
  Waiting writing, hang;
  {
    qv_testing::Stopped stopped(sst);
    ASSERT_TRUE(stopped.ok());
    writing.send(std::move(demo.c),
               with_value(with_param(request(1, 1, demo.session), kMemIn, uint32_t(value.size())), kValueOut, 0) +
                   value);
    // The demo TA's main thread waits in its call, which the stopped
    // storage server has not taken: held by nobody (a generous bound on
    // seeing it there).
    bool waits = false;
    for (int i = 0; i < 600 && !waits; ++i) {
      L4Re::Host::Call_partner partner{};
      waits = qv_testing::blocked_in_receive(ta) &&
              L4Re::Host::main_thread_wait(ta, &partner) == L4Re::Host::Main_thread_wait::kOther;
      if (!waits) usleep(100000);
    }
    ASSERT_TRUE(waits) << "the demo TA never waited in its call";
    hang.send(std::move(witness.c), request(1, kZtaCmdHang, witness.session));
    hang.join();
    EXPECT_EQ(writing.answered(), 0) << "the write was answered while the storage server stood still";
    EXPECT_EQ(ends(kTestTa), witness_ended + 1) << "the hang sent after the write was not ended";
    EXPECT_EQ(loader_ends(kUuid), demo_ended) << "the demo TA was ended while the storage server stood still";
  }
  writing.join();
  std::string const &w = writing.answer(0);
  ASSERT_GE(w.size(), kAnswerHeader) << "the write was never answered";
  EXPECT_EQ(get32(w, 4), 0u) << hex_word(get32(w, 4));
  EXPECT_EQ(answer_a(w, 1), value.size());
  EXPECT_EQ(loader_ends(kUuid), demo_ended);
  Raw_client reader(socket_);
  uint32_t s = reader.open(kUuid);
  ASSERT_NE(s, 0u);
  std::string read = reader.call(with_param(request(1, 2, s), kMemOut, 256));
  ASSERT_GE(read.size(), kAnswerHeader);
  EXPECT_EQ(get32(read, 4), 0u) << hex_word(get32(read, 4));
  EXPECT_EQ(read.substr(kAnswerHeader), value);
}

}  // namespace

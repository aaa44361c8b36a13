// libtaskvm against a peer task over real gates: device sessions opened and
// closed the way the storage server answers, packed messages both ways
// (the peer writes its answers byte by byte, or serves with tvm_reply),
// device registration, and names found through a capability provider.
#include <gtest/gtest.h>
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/irq.h>
#include <l4/sys/task.h>
#include <pthread-l4.h>
#include <signal.h>
#include <stdlib.h>
#include <cap_provider.h>
#include <l4/host/sched_record.h>
#include <sched_proxy.h>
#include <thread_server.h>
#include <tvm_dev.h>
#include <tvm_dev_msg.h>
#include <tvm_object.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "peer_protocol.h"

namespace {

using L4Re::Host::Task_process;

// Exercises the client calls over real IPC, mostly against a second process that `Peer` starts
// with gates from `new_gate` passed to it by name. Device tests share the `DeviceTest` fixture,
// build a packed buffer with `request`, send it, and read the answer from the same buffer with
// `sel_of` and `valid`. The later tests turn the roles round: this process serves names, memory,
// capabilities or scheduling, and the other process checks them. Those children report through
// their exit status, where 0 means success and another number names the failed check.
l4_cap_idx_t new_gate() {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  EXPECT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, c, L4_INVALID_CAP, 0)), 0);
  return c;
}

// Sets the wrapper only in builds that define the emulator, and has to come before a `start`, as
// it does in each test here that starts a task.
void use_emulator() {
#ifdef TASKVM_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", TASKVM_TEST_EMULATOR, 1);
#endif
}

bool valid(unsigned long sel) { return tvm_lookup(sel) == 0; }

// Free slots of the allocator: taken until none is left, then given back.
long free_slots() {
  // The allocator is empty for a moment while this counts, so nothing else in this task may
  // allocate a slot at the same time.
  std::vector<l4_cap_idx_t> taken;
  for (l4_cap_idx_t c = l4re_util_cap_alloc(); l4_is_valid_cap(c); c = l4re_util_cap_alloc()) taken.push_back(c);
  for (l4_cap_idx_t c : taken) l4re_util_cap_free(c);
  return long(taken.size());
}

// Selector fields keep the 0xCC filler, since the caller names only how many capabilities it
// wants, in the low nibble of `header`.
dev_pck request(uint8_t header, std::vector<uint8_t> const &data) {
  dev_pck p;
  std::memset(&p, 0xCC, sizeof p);
  unsigned n = header & 0x0F;
  p.b[0] = header;
  p.b[1 + 4 * n] = uint8_t(data.size());
  // The copy stops at the end of the buffer while the length byte keeps the full size. With no
  // selectors, 199 data bytes give a length of 199 and 198 copied bytes, which is how a test makes
  // a request that does not fit.
  std::copy_n(data.begin(), std::min<size_t>(data.size(), 198 - 4 * n), &p.b[2 + 4 * n]);
  return p;
}

unsigned long sel_of(dev_pck const &p, unsigned k) {
  uint32_t v;
  // Selectors begin at byte 1 and are unaligned, hence the copy. `k` is not checked against the
  // count in the header; beyond it the result is whatever bytes lie there.
  std::memcpy(&v, &p.b[1 + 4 * k], 4);
  return v;
}

// One peer task serving the gates it is given.
class Peer {
 public:
  explicit Peer(std::string const &mode, std::vector<std::pair<char const *, l4_cap_idx_t>> const &caps) {
    use_emulator();
    // Capabilities are added before the start, so the peer has its names from the beginning.
    // EXPECT is used because the ASSERT forms return from the function and do not compile in a
    // constructor.
    for (auto const &c : caps) EXPECT_EQ(task_.add_named_cap(c.first, c.second, L4_CAP_FPAGE_RWSD), 0);
    EXPECT_EQ(task_.start(TASKVM_TEST_PEER, {"taskvm_peer", mode}), 0);
  }
  ~Peer() {
    // Nothing here asks the peer to finish, so it is killed first; the unlimited wait after that
    // collects it.
    task_.kill(SIGKILL);
    Task_process::Exit how;
    task_.wait(-1, &how);
  }

 private:
  Task_process task_;
};

class DeviceTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one gets new gates and a new peer with no
  // session left open from an earlier test.
  DeviceTest()
      : peer_("device", {{"dev0", dev_[0]}, {"dev1", dev_[1]}, {"dev2", dev_[2]}, {"dev3", dev_[3]},
                         {"dev4", dev_[4]}, {"reg", reg_}, {"svc", svc_}}) {}

  l4_cap_idx_t dev_[5] = {new_gate(), new_gate(), new_gate(), new_gate(), new_gate()};
  l4_cap_idx_t reg_ = new_gate();
  l4_cap_idx_t svc_ = new_gate();
  // Must stay below the gates. Members are initialised in the order of declaration, whatever the
  // initialiser list says, and the peer's constructor already reads them.
  Peer peer_;
};

TEST_F(DeviceTest, OpenAnswersAsTheStorageServerDoes) {
  struct Case {
    char const *what;
    int dev;
    int expect;
  } const cases[] = {
      {"backing store not ready", 1, TVM_DEV_NOT_READY},
      {"other failure with a non-zero result", 2, TVM_DEV_EOPEN},
      {"label 0 but answer byte 1", 3, TVM_DEV_EOPEN},
      {"success without a session capability", 4, TVM_DEV_EOPEN},
  };
  for (auto const &c : cases) {
    // A non-zero marker, so that a failing open that stored anything, even 0, would be noticed.
    unsigned long out = 0x12345000;
    EXPECT_EQ(tvm_open_dev(dev_[c.dev], &out), c.expect) << c.what;
    EXPECT_EQ(out, 0x12345000UL) << c.what << ": output untouched";
  }
  unsigned long s = 0;
  EXPECT_EQ(tvm_open_dev(dev_[0], nullptr), -4);
  EXPECT_EQ(tvm_open_dev(L4_INVALID_CAP, &s), TVM_DEV_EBADDEV);
  EXPECT_EQ(tvm_open_dev(0x7FF000, &s), TVM_DEV_EBADDEV) << "empty slot";
}

TEST_F(DeviceTest, SessionLivesFromOpenToClose) {
  unsigned long s = 0, busy = 0;
  ASSERT_EQ(tvm_open_dev(dev_[0], &s), 0);
  EXPECT_TRUE(valid(s));
  // The first session is still open, so the device refuses a second one. A separate variable keeps
  // `s` usable for the calls below.
  EXPECT_EQ(tvm_open_dev(dev_[0], &busy), TVM_DEV_EOPEN) << "device busy (-16)";

  dev_pck p = request(0x00, {peer::kEcho, 0, 7});
  ASSERT_EQ(tvm_op_dev(s, &p, 0), 0);
  // The peer puts 0xA0 in its header, yet the caller sees 0x10: the upper nibble of an answer is
  // not passed on, and the low nibble counts the capabilities received.
  EXPECT_EQ(p.b[0], 0x10);
  EXPECT_EQ(p.b[1], 3);

  EXPECT_EQ(tvm_close_dev(dev_[0], s), 0);
  EXPECT_FALSE(valid(s));
  // The first close emptied the slot behind `s`, so both calls fail on the session selector.
  EXPECT_EQ(tvm_close_dev(dev_[0], s), TVM_DEV_EBADSESSION) << "session already deleted";
  EXPECT_EQ(tvm_op_dev(s, &p, 0), TVM_DEV_EBADSESSION);
  EXPECT_EQ(tvm_close_dev(L4_INVALID_CAP, s), TVM_DEV_EBADDEV);

  // This open would be refused as busy if the close had only dropped the capability here without
  // telling the device.
  ASSERT_EQ(tvm_open_dev(dev_[0], &s), 0) << "the close ended the session on the device";
  // A device that cannot remove the session only warns; ours is gone.
  EXPECT_EQ(tvm_close_dev(dev_[2], s), 0);
  EXPECT_FALSE(valid(s));
}

TEST_F(DeviceTest, PackedMessagesOnASession) {
  unsigned long s = 0;
  ASSERT_EQ(tvm_open_dev(dev_[0], &s), 0);
  // 198 bytes is the most that fits without selectors: 1 + 1 + 198 = 200. The first two are then
  // set to the opcode and the number of capabilities to give.
  std::vector<uint8_t> full(198, 0x5A);
  full[0] = peer::kEcho;
  full[1] = 0;
  struct Case {
    char const *what;
    uint8_t header;
    std::vector<uint8_t> data;
    int rc;
    uint8_t reply_header;  // when rc == 0
    unsigned caps_valid;
  } const cases[] = {
      {"echo without capabilities", 0x00, {peer::kEcho, 0, 9, 9}, 0, 0x10, 0},
      {"reply flags are never passed on", 0x30, {peer::kEcho, 0, 1}, 0, 0x10, 0},
      {"two asked, one given: one kept", 0x02, {peer::kEcho, 1, 0}, 0, 0x11, 1},
      {"one asked, two given: one received", 0x01, {peer::kEcho, 2, 0}, 0, 0x11, 1},
      {"largest data-only request", 0x00, full, 0, 0x10, 0},
      {"4n + L + 2 = 201", 0x01, std::vector<uint8_t>(195, 1), -4, 0, 0},
      {"answer too large", 0x00, {peer::kOversize}, -4, 0, 0},
  };
  for (auto const &c : cases) {
    dev_pck p = request(c.header, c.data);
    // Read even when the request names no selector; it then covers the length and the first data
    // bytes, and serves just as a value to compare.
    unsigned long before = sel_of(p, 0);
    ASSERT_EQ(tvm_op_dev(s, &p, 0), c.rc) << c.what;
    if (c.rc != 0) {
      // Only the 195-byte row gets here with so much data. Its 4 + 195 + 2 = 201 bytes are refused
      // with the buffer unchanged, so no slot numbers were written into it.
      if (c.data.size() > 150) {
        EXPECT_EQ(sel_of(p, 0), before) << c.what << ": nothing allocated";
      }
      continue;
    }
    EXPECT_EQ(p.b[0], c.reply_header) << c.what;
    unsigned n = p.b[0] & 0x0F;
    // The length is found with the answer's count, not the request's: when two were asked and one
    // was given, it moves from b[9] to b[5].
    ASSERT_EQ(p.b[1 + 4 * n], c.data.size()) << c.what;
    std::vector<uint8_t> got(&p.b[2 + 4 * n], &p.b[2 + 4 * n] + c.data.size());
    std::vector<uint8_t> want = c.data;
    // The echo replaces its last data byte with the header it received, so {1, 0, 1} sent under
    // 0x30 returns as {1, 0, 0x30}. The request's flags do reach the peer. The first two bytes are
    // opcode and count, hence the size check.
    if (want.size() > 2) want.back() = c.header;  // the peer saw the header unchanged
    EXPECT_EQ(got, want) << c.what;
    for (unsigned k = 0; k < n; ++k) EXPECT_TRUE(valid(sel_of(p, k))) << c.what;
    EXPECT_EQ(n, c.caps_valid) << c.what;
  }
  EXPECT_EQ(tvm_op_dev(s, nullptr, 0), -4);

  // An answer claiming more data than it carries: the rest reads as zero.
  dev_pck p = request(0x00, {peer::kShort});
  ASSERT_EQ(tvm_op_dev(s, &p, 0), 0);
  ASSERT_EQ(p.b[1], 100);
  EXPECT_EQ(p.b[2], 0x77);
  EXPECT_EQ(p.b[3], 0x77);
  // The 100 claimed bytes are b[2..101]. Those that did not arrive must read 0, and not the 0xCC
  // that `request` left in the buffer.
  for (int i = 4; i < 102; ++i) ASSERT_EQ(p.b[i], 0) << i;
  EXPECT_EQ(tvm_close_dev(dev_[0], s), 0);
}

// What each call leaves taken in the slot allocator; a slot given back
// holds no capability any more.
TEST_F(DeviceTest, SlotsGoBackOnEveryFailure) {
  unsigned long s = 0, out = 0;
  l4_cap_idx_t irq = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_irq(L4RE_FACTORY_CAP, irq)), 0);
  // Shared by both lambdas and the loop below, which reads the selectors that a failed call left
  // in it.
  dev_pck p{};
  // Captures by reference, so it uses the session that the "open" row stores in `s` later on.
  auto op = [&](uint8_t header, std::vector<uint8_t> const &data) {
    p = request(header, data);
    return tvm_op_dev(s, &p, 0);
  };
  auto call = [&](uint8_t header, std::vector<uint8_t> const &data) {
    p = request(header, data);
    return tvm_call(svc_, &p, 0);
  };
  struct Case {
    char const *what;
    std::function<int()> call;
    int rc;
    // Free slots before the call minus free slots after it: 1 for a session or a received
    // capability, 0 for a clean failure, -1 for the close, which gives one back.
    long kept;
    unsigned emptied;  // selectors of p that must hold nothing afterwards
  } const cases[] = {
      {"open: not ready", [&] { return tvm_open_dev(dev_[1], &out); }, TVM_DEV_NOT_READY, 0, 0},
      {"open: refused", [&] { return tvm_open_dev(dev_[2], &out); }, TVM_DEV_EOPEN, 0, 0},
      {"open: no session capability", [&] { return tvm_open_dev(dev_[4], &out); }, TVM_DEV_EOPEN, 0, 0},
      {"open", [&] { return tvm_open_dev(dev_[0], &s); }, 0, 1, 0},
      {"two asked, one given", [&] { return op(0x02, {peer::kEcho, 1, 0}); }, 0, 1, 0},
      {"answer too large", [&] { return op(0x03, {peer::kOversize}); }, -4, 0, 3},
      {"call: answer too large, counts equal", [&] { return call(0x01, {peer::kOversize}); }, -4, 0, 1},
      {"call: a refusing label, a capability given all the same",
       [&] { return call(0x02, {peer::kRefuse}); }, -2, 0, 2},
      {"call: the 0x0A refusal names ten capabilities and carries none",
       [&] { return call(0x02, {peer::kRefusal}); }, -4, 0, 2},
      {"call: the refusal to a call that asked for no capability",
       [&] { return call(0x00, {peer::kRefusal}); }, -4, 0, 0},
      {"close", [&] { return tvm_close_dev(dev_[0], s); }, 0, -1, 0},
      {"register: bad interrupt object", [&] { return tvm_reg_dev(reg_, L4_INVALID_CAP, &out); },
       TVM_DEV_EBADIRQ, 0, 0},
      {"register", [&] { return tvm_reg_dev(reg_, irq, &out); }, 0, 1, 0},
  };
  // The rows depend on their order. "open" supplies the session for the rows that use `op`, and
  // "close" ends it.
  for (auto const &c : cases) {
    long before = free_slots();
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_EQ(before - free_slots(), c.kept) << c.what;
    // After a failure `p` may still name the slots taken for the answer. They count as free again,
    // so a capability left in one would reach the next user of that slot.
    for (unsigned k = 0; k < c.emptied; ++k) EXPECT_FALSE(valid(sel_of(p, k))) << c.what << ", slot " << k;
  }
}

TEST_F(DeviceTest, TimeOutFlagBoundsTheWait) {
  unsigned long s = 0;
  ASSERT_EQ(tvm_open_dev(dev_[0], &s), 0);
  dev_pck p = request(0x01, {peer::kSilent});
  // A third argument of 1 limits the wait. The peer gives no answer to this opcode, so the call
  // comes back with -1.
  EXPECT_EQ(tvm_op_dev(s, &p, 1), -1);
  // Built again because a call uses the same buffer for the request and the answer.
  p = request(0x01, {peer::kSilent});
  EXPECT_EQ(tvm_call(svc_, &p, 1), -1);
}

TEST_F(DeviceTest, CallReachesAnyServerAndChecksItsArguments) {
  dev_pck p = request(0x02, {peer::kEcho, 2, 4});
  ASSERT_EQ(tvm_call(svc_, &p, 0), 0);
  EXPECT_EQ(p.b[0], 0x12);
  EXPECT_TRUE(valid(sel_of(p, 0)));
  EXPECT_TRUE(valid(sel_of(p, 1)));
  // With two selectors in front, the length sits at 1 + 4 * 2 = 9.
  EXPECT_EQ(p.b[9], 3);

  p = request(0x00, std::vector<uint8_t>(199, 1));
  // 2 + 199 = 201 bytes is one too many. This call reports it as -2, while `tvm_op_dev` returns -4
  // for a request of the same total.
  EXPECT_EQ(tvm_call(svc_, &p, 0), -2) << "199 data bytes";
  EXPECT_EQ(tvm_call(svc_, nullptr, 0), -4);
  EXPECT_EQ(tvm_call(L4_INVALID_CAP, &p, 0), -34);
  p = request(0x00, {peer::kOversize});
  // -4 here stands for an answer that does not fit; a request that does not fit got -2 above.
  EXPECT_EQ(tvm_call(svc_, &p, 0), -4);
}

TEST_F(DeviceTest, RegistrationHandsOverTheInterruptObject) {
  l4_cap_idx_t irq = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_irq(L4RE_FACTORY_CAP, irq)), 0);
  unsigned long dev_gate = 0;
  // The three refusals come before the good call and leave `irq` usable for it.
  EXPECT_EQ(tvm_reg_dev(reg_, irq, nullptr), -4);
  EXPECT_EQ(tvm_reg_dev(reg_, L4_INVALID_CAP, &dev_gate), TVM_DEV_EBADIRQ);
  EXPECT_EQ(tvm_reg_dev(L4_INVALID_CAP, irq, &dev_gate), TVM_DEV_EBADDEV);
  ASSERT_EQ(tvm_reg_dev(reg_, irq, &dev_gate), 0) << "the peer answers 0 only when the object arrived";
  EXPECT_TRUE(valid(dev_gate));
  EXPECT_EQ(tvm_unreg_dev(reg_, dev_gate), 0);
  EXPECT_EQ(tvm_unreg_dev(reg_, L4_INVALID_CAP), TVM_DEV_EBADSESSION);
  EXPECT_EQ(tvm_unreg_dev(dev_[0], dev_gate), TVM_DEV_EFAIL) << "a gate that refuses the operation";
}

// tvm_reply as the server: a client call through tvm_call, and the raw
// registers of its answers.
TEST(TvmReply, ServesPackedMessages) {
  l4_cap_idx_t svc = new_gate();
  Peer peer("reply", {{"svc", svc}});

  // Asks for two capabilities. The answer has one, so its length is at b[5] and its data starts at
  // b[6].
  dev_pck p = request(0x02, {1, 0, 1, 0xEE});
  ASSERT_EQ(tvm_call(svc, &p, 0), 0);
  EXPECT_EQ(p.b[0], 0x11) << "one capability given, one slot released";
  EXPECT_TRUE(valid(sel_of(p, 0)));
  ASSERT_EQ(p.b[5], 4);
  // 0x900 >> 2 is 0x240, and the single byte keeps 0x40.
  EXPECT_EQ(p.b[7], uint8_t(peer::kSvc >> 2)) << "the handler sees the label without its rights bits";
  EXPECT_EQ(p.b[9], 0xEE);

  // The answer of a handler that overflows: one word, 0x0A and length 0.
  l4_utcb_t *u = l4_utcb();
  // The packed form in one register, lowest byte first: header 0x00, length 2, then the opcode,
  // together 0x30200. `tvm_call` would turn the refusal into an error code, so the registers are
  // read directly.
  u->mrs.mr[0] = 0x00 | (2u << 8) | (uint32_t(peer::kOversize) << 16);
  u->brs.br[0] = 0;
  l4_msgtag_t t = l4_ipc_call(svc, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  ASSERT_FALSE(l4_msgtag_has_error(t));
  EXPECT_EQ(l4_msgtag_words(t), 1u);
  EXPECT_EQ(l4_msgtag_items(t), 0u);
  EXPECT_EQ(uint32_t(u->mrs.mr[0]) & 0xFFFF, 0x000Au);
  // That refusal fails a tvm_call, also one that asked for no capability.
  p = request(0x00, {peer::kOversize, 0});
  EXPECT_EQ(tvm_call(svc, &p, 0), -4);

  // A request that claims more than the packed form holds is refused the same way.
  u->mrs.mr[0] = 0x0F | (200u << 8);
  t = l4_ipc_call(svc, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  ASSERT_FALSE(l4_msgtag_has_error(t));
  EXPECT_EQ(uint32_t(u->mrs.mr[0]) & 0xFFFF, 0x000Au);
}

// The capability provider in the getter's memory-allocator slot, served
// here on a thread: names starting "ok_" or "exactly" exist.
TEST(TvmGet, NamesFromTheTableThenTheProvider) {
  l4_cap_idx_t provider = new_gate(), named = new_gate(), given = new_gate();
  std::vector<std::string> asked;
  // The gate is bound inside the thread because the binding names the thread that will receive its
  // messages.
  std::thread server([&] {
    l4_cap_idx_t self = pthread_getl4cap(pthread_self());
    ASSERT_EQ(l4_error(l4_ipc_gate_bind_thread(provider, self, 0x40)), 0);
    l4_utcb_t *u = l4_utcb();
    l4_umword_t label;
    for (l4_msgtag_t t = l4_ipc_wait(u, &label, L4_IPC_NEVER);;
         t = l4_ipc_reply_and_wait(u, t, &label, L4_IPC_NEVER)) {
      if (l4_msgtag_has_error(t)) {
        // `continue` still runs the loop step, which sends `t` as a reply, so the failed tag is
        // replaced with a valid one.
        t = l4_msgtag(-1, 0, 0, 0);
        continue;
      }
      if (l4_msgtag_label(t) != 0x6001) return;  // the test is done
      // The length counts one byte more than the name. Characters start in register 2, four to a
      // register, and the second bound keeps the loop within the words that were sent: a length of
      // 9 reads eight characters from registers 2 and 3.
      uint32_t len = uint32_t(u->mrs.mr[0]);
      std::string name;
      for (uint32_t i = 0; i + 1 < len && 8 + i < 4 * l4_msgtag_words(t); ++i)
        name += char(uint32_t(u->mrs.mr[2 + i / 4]) >> (8 * (i % 4)));
      asked.push_back(name);
      bool have = name.rfind("ok_", 0) == 0 || name.rfind("exactly", 0) == 0;
      // "empty_": success without the capability.
      u->mrs.mr[0] = have || name.rfind("empty_", 0) == 0 ? 0 : 1;
      // The item is written for each request, but the tag below announces it only when `have` is
      // set. One plain word precedes it, which puts the item in registers 1 and 2.
      u->mrs.mr[1] = L4_ITEM_MAP;
      u->mrs.mr[2] = l4_obj_fpage(given, 0, L4_CAP_FPAGE_RWS).raw;
      t = l4_msgtag(0, 1, have ? 1 : 0, 0);
    }
  });

  use_emulator();
  Task_process getter;
  // `map_cap` takes a slot number, so the selector is shifted down. The provider has to be in
  // place before the getter starts.
  ASSERT_EQ(getter.map_cap(provider, L4RE_MEM_ALLOC_CAP >> L4_CAP_SHIFT, L4_CAP_FPAGE_RWS), 0);
  // The table holds the 16-character name. The provider's list below has only the one with a
  // further Z, so the longer name must not match on its first 16 characters.
  ASSERT_EQ(getter.add_named_cap("exactly16charsXY", named, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(getter.start(TASKVM_TEST_PEER, {"taskvm_peer", "getter"}), 0);
  Task_process::Exit how;
  ASSERT_EQ(getter.wait(-1, &how), 0);
  EXPECT_TRUE(how.exited);
  EXPECT_EQ(how.status, 0) << "number of the failed check in the getter";

  l4_utcb_mr()->mr[0] = 0;
  // A label other than 0x6001 ends the server loop. It is sent once the getter has exited, and
  // `asked` is read only after the join, when the thread can no longer change it.
  l4_ipc_send(provider, l4_utcb(), l4_msgtag(1, 1, 0, 0), L4_IPC_NEVER);
  server.join();
  // "missing" and "empty_one" each appear twice: a failed lookup is not remembered, and success
  // without a capability counts as a failure.
  EXPECT_EQ(asked, (std::vector<std::string>{"exactly16charsXYZ", "ok_other", "missing", "missing",
                                              "empty_one", "empty_one"}))
      << "one request a name, none for a cached one";
}

// A range of this task's memory served to another task: the pages it
// attaches are this task's own. Memory that no dataspace holds (here: a
// static array) cannot travel between processes on this host.
TEST(TvmMemds, AnotherTaskAttachesTheServedRange) {
  unsigned long backing = 0, base = 0, total = 0x8000;
  ASSERT_EQ(tvm_create_ds(&backing, 0, &base, &total, TVM_DS_ALLOC), 0);
  auto *mem = reinterpret_cast<volatile uint8_t *>(base);
  // Marks the first byte of each page with its page number, 0 to 7, so that pages can be told
  // apart.
  for (unsigned long off = 0; off < total; off += 0x1000) mem[off] = uint8_t(off >> 12);
  alignas(0x1000) static uint8_t unshared[0x2000] = {1, 0};

  struct Case {
    char const *what;
    unsigned long addr, size;
    // The exit status expected of the other task: 0 when the attach works, 4 where its check of
    // that number has to fail.
    int status;
  } const cases[] = {
      {"three pages of attached memory", base + 0x1000, 0x3000, 0},
      {"memory of the program image", reinterpret_cast<unsigned long>(unshared), 0x1000, 4},
  };
  for (auto const &c : cases) {
    unsigned long gate = 0, addr = c.addr, size = c.size;
    // `addr` and `size` go in as the range to serve; they are copies, so the table row stays as it
    // is.
    ASSERT_EQ(tvm_create_ds(&gate, 0, &addr, &size, TVM_DS_ALLOC | TVM_DS_SERVE), 0) << c.what;
    use_emulator();
    Task_process user;
    ASSERT_EQ(user.add_named_cap("ds", gate, L4_CAP_FPAGE_RWS), 0);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", c.size);
    ASSERT_EQ(user.start(TASKVM_TEST_PEER, {"taskvm_peer", "ds_user", hex}), 0);
    Task_process::Exit how;
    ASSERT_EQ(user.wait(-1, &how), 0);
    EXPECT_TRUE(how.exited) << c.what;
    EXPECT_EQ(how.status, c.status) << c.what << ": number of the failed check in the user";
    // Ends the serving of this range before the next row creates its own gate. The memory itself
    // belongs to `backing` and stays attached.
    EXPECT_EQ(tvm_ds_ctrl(gate, addr, 1), 0) << c.what;
  }
  // Offsets 0x1000, 0x2000 and 0x3000 are the three served pages. Seeing the other task's bytes
  // through this mapping shows that it had the pages themselves and not a copy.
  for (unsigned long off = 0x1000; off < 0x4000; off += 0x1000)
    EXPECT_EQ(mem[off + 1], 0xA5) << "written by the other task at " << off;
  EXPECT_EQ(mem[0x4001], 0) << "past the served range";
  // Released last, since `mem` points into this memory.
  EXPECT_EQ(tvm_ds_ctrl(backing, base, 1), 0);
}

// A hosted sub-task whose memory allocator is a capability provider served
// by the library's server thread. Its own allocator calls reach the
// provider and its quota; the host's gate it gets by name it can call but
// neither serve nor delete.
TEST(CapProvider, HostedSubTaskAsksForCapabilities) {
  unsigned long task_ds = 0, task_mem = 0, task_size = 0x1000;
  ASSERT_EQ(tvm_create_ds(&task_ds, 0, &task_mem, &task_size, TVM_DS_ALLOC), 0);
  *reinterpret_cast<volatile uint8_t *>(task_mem) = 0x77;
  unsigned long x = 0, x_mem = 0, x_size = 0x2000;
  ASSERT_EQ(tvm_create_ds(&x, 0, &x_mem, &x_size, TVM_DS_ALLOC), 0);

  // Row 0 sets the quota and row 1 names a dataspace. Row 2 is counted from the start but can be
  // filled only when the gate exists, which is still before the sub-task runs.
  cap_info rows[3] = {};
  rows[0].type = CAP_INFO_MEM_QUOTA;
  rows[0].mem_size = 0x10000;
  std::strcpy(rows[1].name, "x");
  rows[1].type = CAP_INFO_NAMED;
  rows[1].cap_sel = unsigned(x);
  Cap_provider_server provider;
  provider.quota = unsigned(find_mem_size(rows, 3));
  provider.table = rows;
  provider.table_count = 3;
  provider.upstream = L4::Cap<L4::Kobject>(L4RE_MEM_ALLOC_CAP);
  provider.task_ds = L4::Cap<L4::Kobject>(task_ds);
  // Static, so the server object outlives this test. `provider` is a local, which is why its gate
  // is deleted at the end.
  static Thread_server server;
  l4_cap_idx_t gate = server.bind_server_obj(&provider);
  ASSERT_TRUE(l4_is_valid_cap(gate));
  // The host's own service gate, the provider's.
  std::strcpy(rows[2].name, "host_gate");
  rows[2].type = CAP_INFO_NAMED;
  rows[2].cap_sel = unsigned(gate);

  use_emulator();
  Task_process sub;
  // The sub-task finds the provider where its memory allocator would be. The rights leave out D,
  // the one that permits deletion.
  ASSERT_EQ(sub.map_cap(gate, L4RE_MEM_ALLOC_CAP >> L4_CAP_SHIFT, L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(sub.start(TASKVM_TEST_PEER, {"taskvm_peer", "subtask"}), 0);
  Task_process::Exit how;
  ASSERT_EQ(sub.wait(-1, &how), 0);
  EXPECT_TRUE(how.exited);
  EXPECT_EQ(how.status, 0) << "number of the failed check in the sub-task";
  // Of the 0x10000 quota only one page is still charged when the sub-task has exited.
  EXPECT_EQ(provider.used, 0x1000u) << "the freed bytes given back, the factory's page kept";
  // The host still serves its gate.
  l4_cap_idx_t ds = l4re_util_cap_alloc();
  l4_utcb_t *u = l4_utcb();
  u->brs.bdr = 0;
  // Opens one receive slot for the capability in the answer; with `bdr` at 0 the buffers are read
  // from br[0] on.
  u->brs.br[0] = ds | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(0x6000, 0, 0, 0), L4_IPC_NEVER);
  EXPECT_EQ(l4_error(t), 0) << "the sub-task deleted or took the host's gate";
  EXPECT_EQ(l4_msgtag_items(t), 1u);
  // Unmaps the received capability as well as freeing the slot, so the slot goes back empty.
  l4re_util_cap_free_um(ds);
  // The provider must not be served once it is gone.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(gate, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
}

// A hosted sub-task runs its thread through its scheduler proxy; this
// task's scheduler records the clamped request for that thread.
TEST(SchedProxy, SubTaskThreadRunsInsideTheWindow) {
  Sched_proxy proxy;
  // The window is set before the gate is handed out: a proxy without one admits priority 0 and no
  // CPUs.
  ASSERT_EQ(set_sched_par(&proxy, 10, 3, 0x3), 0);
  L4::Cap<L4::Ipc_gate> gate;
  ASSERT_EQ(get_sched_cap(&proxy, &gate), 0);
  use_emulator();
  Task_process sub;
  ASSERT_EQ(sub.add_named_cap("sched", gate.cap(), L4_CAP_FPAGE_RWS), 0);
  ASSERT_EQ(sub.start(TASKVM_TEST_PEER, {"taskvm_peer", "sched"}), 0);
  Task_process::Exit how;
  ASSERT_EQ(sub.wait(-1, &how), 0);
  EXPECT_TRUE(how.exited);
  EXPECT_EQ(how.status, 0) << "number of the failed check in the sub-task";
  // The sub-task's thread stays in the gateway's receive slot until the next request.
  l4_sched_param_t got{};
  ASSERT_EQ(l4host_sched_param_of(KD_Glbl::rcv_cap, &got), 0);
  EXPECT_EQ(got.prio, 10u) << "9 + 3, capped at 10";
  EXPECT_EQ(got.quantum, 0x400u);
  // Tests only for CPUs outside the window, because a host with a single CPU records fewer than
  // the two allowed.
  EXPECT_EQ(got.affinity.map & ~0x3UL, 0u) << "CPUs 0-1 at most";
}

}  // namespace

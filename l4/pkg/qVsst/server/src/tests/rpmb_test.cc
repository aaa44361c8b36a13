// The RPMB block layer against the normal-world agent's RPMB device
// emulator, which checks every frame's HMAC-SHA256: framing, the write counter, refused
// forged, replayed and counter-mismatch answers, the key's state, the
// block cipher against OpenSSL's AES-CTR, requests 6 and 7 on partition
// areas, and the virtual-RPMB file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <rpmb_device.h>
#include <rpmb_request.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "emulator_node.h"

namespace {

using sst_test::Command;
using sst_test::Emulator_node;

std::vector<uint8_t> const kKey(32, 0x5C);

// Stand-in key service: the RPMB key, and SHA-256 of the label as the
// derived key.
class Test_keys : public sst::Key_source {
 public:
  std::vector<uint8_t> rpmb_key = kKey;
  int get_key(int type, uint8_t *out, uint32_t len) override {
    if (type != 1 || len < 32) return -1;
    std::memcpy(out, rpmb_key.data(), 32);
    return 0;
  }
  int derive_key(char const *label, uint32_t label_len, uint8_t *out, uint32_t *len) override {
    if (*len < 32) return -1;
    SHA256(reinterpret_cast<uint8_t const *>(label), label_len, out);
    *len = 32;
    return 0;
  }
};

std::vector<uint8_t> derived(std::string const &label) {
  std::vector<uint8_t> k(32);
  SHA256(reinterpret_cast<uint8_t const *>(label.data()), label.size(), k.data());
  return k;
}

// OpenSSL's AES-256-CTR of one block from counter (12 zero bytes, block).
std::vector<uint8_t> reference_ctr(std::vector<uint8_t> const &key, uint32_t block, uint8_t const *in, size_t n) {
  uint8_t iv[16] = {};
  for (int i = 0; i < 4; ++i) iv[12 + i] = uint8_t(block >> (24 - 8 * i));
  std::vector<uint8_t> out(n);
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, key.data(), iv);
  EVP_EncryptUpdate(c, out.data(), &len, in, int(n));
  EVP_CIPHER_CTX_free(c);
  return out;
}

std::vector<uint8_t> stored_of(Emulator_node const &s, uint32_t block) {
  std::vector<uint8_t> b = s.blocks();
  return {b.begin() + block * 256, b.begin() + block * 256 + 256};
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed);
  return v;
}

// A new device keyed with kKey under root, and the RPMB layer over it.
struct Keyed_device {
  Keyed_device(std::string const &root, Test_keys &keys) : sim(root), dev((sim.program(kKey), sim), keys, false, 0) {}
  Emulator_node sim;
  sst::Rpmb_device dev;
};

class RpmbTest : public ::testing::Test {
 protected:
  RpmbTest() { sim_.program(kKey); }
  ~RpmbTest() override { std::filesystem::remove_all(root_); }

  static std::string make_root() {
    char dir[] = "/tmp/sst_rpmb_test.XXXXXX";
    return mkdtemp(dir) ? dir : "";
  }

  std::vector<uint8_t> stored(uint32_t block, size_t n) const {
    std::vector<uint8_t> b = sim_.blocks();
    return {b.begin() + block * 256, b.begin() + block * 256 + n};
  }

  std::string root_ = make_root();
  Emulator_node sim_{root_};
  Test_keys keys_;
};

TEST_F(RpmbTest, WritesAreFramedAndCounted) {
  sst::Rpmb_device dev(sim_, keys_, false, 0);
  sim_.set_counter(41);
  ASSERT_EQ(dev.init(), 0);
  EXPECT_TRUE(dev.initialised());
  EXPECT_EQ(sim_.props["rpmb.flag"], "ok");
  EXPECT_EQ(dev.counter(), 41u);
  EXPECT_EQ(dev.max_wr_blocks(), 2u);

  std::vector<uint8_t> data = pattern(3 * 256, 1);
  ASSERT_EQ(dev.write(10, 3 * 256, data.data()), 0);
  EXPECT_EQ(sim_.writes(), (std::vector<Command>{{10, 2, 41}, {12, 1, 42}})) << "2 + 1 blocks, each with its counter";
  EXPECT_EQ(stored(10, 768), data);
  EXPECT_EQ(dev.counter(), 43u);

  // 300 bytes: the second block carries 44 bytes and 212 zero bytes.
  sim_.fill_blocks(0xEE);
  ASSERT_EQ(dev.write(5, 300, data.data()), 0);
  std::vector<uint8_t> want(data.begin(), data.begin() + 300);
  want.resize(512, 0);
  EXPECT_EQ(stored(5, 512), want);

  std::vector<uint8_t> back(300, 0xAA);
  ASSERT_EQ(dev.read(5, 300, back.data()), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
}

TEST_F(RpmbTest, ForgedReplayedAndMismatchedAnswersAreRefused) {
  struct Case {
    char const *what;
    std::function<void(Emulator_node &, Test_keys &)> fault;
    bool write;
    int expect;
  } const cases[] = {
      {"result frame with a forged MAC", [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_CORRUPT_MAC); }, true, 2},
      {"counter + 2 once: counter read again, write restarts",
       [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_COUNTER_PLUS2); }, true, 0},
      {"counter + 2 on every answer", [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_COUNTER_PLUS2, 1000); },
       true, 3},
      {"device under another key", [](Emulator_node &s, Test_keys &) { s.program(std::vector<uint8_t>(32, 0x11)); },
       true, 2},
      {"device key not programmed (write)", [](Emulator_node &s, Test_keys &) { s.forget_key(); }, true, 7},
      {"device key not programmed (read)", [](Emulator_node &s, Test_keys &) { s.forget_key(); }, false, 7},
      {"read answer replayed from an earlier nonce", [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_REPLAY); },
       false, 2},
      {"read answer with a right MAC but another nonce",
       [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_CHANGE_NONCE); }, false, 2},
      {"read answer with a forged MAC", [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_CORRUPT_MAC); }, false, 2},
      {"read answer of another address, genuine",
       [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_OTHER_ADDRESS, 4); }, false, 2},
      {"write carried out at another address, its answer genuine",
       [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_OTHER_ADDRESS, 4); }, true, 2},
      {"write answer replayed: counter read again, write sent again",
       [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_REPLAY); }, true, 0},
      // The normal world makes up a counter failure, tells an older
      // counter and replays the genuine answer that counter once had.
      {"made-up counter failure, older counter, replayed answer",
       [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_STALE_COUNTER, 0); }, true, 3},
      {"bad descriptor once: the node is opened again",
       [](Emulator_node &s, Test_keys &) { s.arm(nw::RPMB_FAULT_FAIL_IOCTL, 9); }, true, 0},
  };
  for (auto const &c : cases) {
    Emulator_node sim(root_);
    sim.program(kKey);
    Test_keys keys;
    sst::Rpmb_device dev(sim, keys, false, 0);
    ASSERT_EQ(dev.init(), 0) << c.what;
    // Earlier genuine answers to replay: a write of block 3, then a read.
    uint8_t first[256];
    ASSERT_EQ(dev.write(3, 256, pattern(256, 1).data()), 0) << c.what;
    ASSERT_EQ(dev.read(3, 256, first), 0) << c.what;
    c.fault(sim, keys);
    std::vector<uint8_t> data = pattern(256, 9), out(256, 0xAA);
    int r = c.write ? dev.write(3, 256, data.data()) : dev.read(3, 256, out.data());
    EXPECT_EQ(r, c.expect) << c.what;
    if (!c.write && c.expect != 0) {
      EXPECT_EQ(out, std::vector<uint8_t>(256, 0xAA)) << c.what << ": nothing delivered";
    }
    // A write is acknowledged only when the device holds it.
    if (c.write && r == 0) {
      EXPECT_EQ(stored_of(sim, 3), data) << c.what;
    }
  }
}

// The counter a write starts from is the device's, in an answer to our
// nonce under the device's MAC; anything else leaves the counter as it was.
TEST_F(RpmbTest, TheCounterComesFromTheDevice) {
  struct Case {
    char const *what;
    std::function<void(Emulator_node &)> fault;
    int expect;
    uint32_t counter;
  } const cases[] = {
      {"the device's answer", [](Emulator_node &) {}, 0, 7},
      {"answer with a forged MAC", [](Emulator_node &s) { s.arm(nw::RPMB_FAULT_CORRUPT_MAC); }, -1, 5},
      {"an earlier genuine answer, an older counter",
       [](Emulator_node &s) { s.arm(nw::RPMB_FAULT_STALE_COUNTER, 1); }, -1, 5},
      {"the counter word cannot be read", [](Emulator_node &s) { s.counter_fails = true; }, -1, 5},
  };
  for (auto const &c : cases) {
    Emulator_node sim(root_);
    sim.program(kKey);
    sim.set_counter(5);
    sst::Rpmb_device dev(sim, keys_, false, 0);
    ASSERT_EQ(dev.init(), 0) << c.what;
    ASSERT_EQ(dev.counter(), 5u) << c.what;
    sim.set_counter(7);
    c.fault(sim);
    EXPECT_EQ(dev.read_counter(), c.expect) << c.what;
    EXPECT_EQ(dev.counter(), c.counter) << c.what;
  }
}

TEST_F(RpmbTest, KeyStateFollowsTheDevice) {
  struct Case {
    char const *what;
    bool programmed;
    uint8_t device_key;
    int boot_state, init_result, status;
    char const *flag;
    bool initialised;
  } const cases[] = {
      {"matching key", true, 0x5C, 0, 0, 0, "ok", true},
      {"another key", true, 0x11, 0, 2, 2, "failure", false},
      // The counter of a device without a key cannot be read.
      {"not programmed, boot loader agrees", false, 0, 1, 1, 1, "no", false},
      {"not programmed, boot loader disagrees", false, 0, 0, -1, 0, "", false},
  };
  for (auto const &c : cases) {
    Emulator_node sim(root_);
    if (c.programmed) sim.program(std::vector<uint8_t>(32, c.device_key));
    sst::Rpmb_device dev(sim, keys_, false, c.boot_state);
    EXPECT_EQ(dev.init(), c.init_result) << c.what;
    EXPECT_EQ(dev.key_status(), c.status) << c.what;
    EXPECT_EQ(sim.props["rpmb.flag"], c.flag) << c.what;
    EXPECT_EQ(dev.initialised(), c.initialised) << c.what;
  }
}

TEST_F(RpmbTest, ProgrammingTheKeyOnce) {
  sim_.forget_key();
  sst::Rpmb_device dev(sim_, keys_, false, 1);
  ASSERT_EQ(dev.init(), 1);  // the counter unreadable: no key yet
  EXPECT_FALSE(dev.initialised());
  int refreshed = 0;
  ASSERT_EQ(dev.program_key([&] { return ++refreshed, 0; }), 0);
  EXPECT_EQ(sim_.key(), kKey);
  EXPECT_TRUE(dev.initialised());
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(sim_.props["rpmb.flag"], "ok");
  EXPECT_EQ(dev.key_status(), 0);
  unsigned before = sim_.ioctls;
  EXPECT_EQ(dev.program_key([&] { return ++refreshed, 0; }), 0);
  EXPECT_EQ(sim_.ioctls, before) << "a programmed key is not sent again";
  EXPECT_EQ(refreshed, 1);
}

// A binding refresh that fails is reported and runs again at the next
// request 38, 6 or 7, until it succeeds; only then are blocks served.
TEST_F(RpmbTest, AFailedBindingRefreshRunsAgain) {
  sim_.forget_key();
  sst::Rpmb_device dev(sim_, keys_, false, 1);
  ASSERT_EQ(dev.init(), 1);
  int runs = 0, failures = 2;
  std::function<int()> refresh = [&] { return ++runs, failures-- > 0 ? -1 : 0; };
  EXPECT_EQ(dev.program_key(refresh), -1) << "the refresh's failure is the answer";
  EXPECT_EQ(sim_.key(), kKey);
  EXPECT_EQ(runs, 1);
  EXPECT_NE(sim_.props["rpmb.flag"], "ok");
  EXPECT_EQ(dev.program_key(refresh), -1);
  EXPECT_EQ(runs, 2);

  sst::Block_key tee("tee_00");
  sst::Rpmb_context ctx{dev, keys_, tee, &refresh};
  sst::Rpmb_area const area{0, 4, true, true, nullptr};
  std::vector<uint8_t> shm(4096);
  std::vector<uint8_t> const data = pattern(256, 2);
  std::copy(data.begin(), data.end(), shm.begin());
  EXPECT_EQ(sst::rpmb_request_write(ctx, area, 1, 256, 1, shm.data(), 4096).status, 0);
  EXPECT_EQ(runs, 3) << "the write ran the refresh again";
  EXPECT_EQ(stored(1, 256), data);
  EXPECT_EQ(sim_.props["rpmb.flag"], "ok");
  EXPECT_EQ(dev.program_key(refresh), 0);
  EXPECT_EQ(runs, 3) << "a refresh that succeeded is not run again";
}

TEST_F(RpmbTest, BlockCipherMatchesAesCtr) {
  sst::Block_key tee("tee_00"), part_a("part_a"), part_b("part_b");
  std::vector<uint8_t> const plain = pattern(600, 3);
  struct Case {
    char const *what;
    uint32_t crypto;
    sst::Block_key *own;
    std::string label;
  } const cases[] = {
      {"TEE-wide key", 2, &part_a, "tee_00"},
      {"TEE-wide key from another partition", 2, &part_b, "tee_00"},
      {"partition a's key", 3, &part_a, "part_a"},
      {"partition b's key", 3, &part_b, "part_b"},
  };
  for (auto const &c : cases) {
    std::vector<uint8_t> buf = plain;
    ASSERT_EQ(sst::encrypt_buffer(keys_, tee, *c.own, buf.data(), 600, 77, c.crypto), 0) << c.what;
    std::vector<uint8_t> want;
    for (uint32_t i = 0; i < 3; ++i) {
      size_t n = std::min<size_t>(256, 600 - 256 * i);
      auto part = reference_ctr(derived(c.label), 77 + i, plain.data() + 256 * i, n);
      want.insert(want.end(), part.begin(), part.end());
    }
    EXPECT_EQ(buf, want) << c.what;
    ASSERT_EQ(sst::encrypt_buffer(keys_, tee, *c.own, buf.data(), 600, 77, c.crypto), 0);
    EXPECT_EQ(buf, plain) << c.what << ": the same call deciphers";
  }
  std::vector<uint8_t> buf = plain;
  EXPECT_EQ(sst::encrypt_buffer(keys_, tee, part_a, buf.data(), 600, 0, 1), 0);
  EXPECT_EQ(buf, plain) << "type 1 is plain";
  EXPECT_EQ(sst::encrypt_buffer(keys_, tee, part_a, buf.data(), 600, 0, 4), -22);
}

TEST_F(RpmbTest, RequestsAddressThePartitionsBlocks) {
  sst::Rpmb_device dev(sim_, keys_, false, 0);
  ASSERT_EQ(dev.init(), 0);
  sst::Block_key tee("tee_00"), own("area");
  sst::Rpmb_context ctx{dev, keys_, tee};
  sst::Rpmb_area const area{8 * 256, 4, true, true, &own};  // blocks 8-11
  sst::Rpmb_area const empty{8 * 256, 0, true, true, &own};
  sst::Rpmb_area const read_only{8 * 256, 4, true, false, &own};
  std::vector<uint8_t> shm(4096);
  struct Case {
    char const *what;
    sst::Rpmb_area const *area;
    uint32_t block, size, crypto;
    int32_t status;
    uint32_t written_at;  // absolute block of the data, or 0 for none
    uint32_t written;
  } const cases[] = {
      {"inside the area", &area, 1, 300, 1, 0, 9, 300},
      {"cut at the area's end", &area, 3, 512, 1, -13, 11, 256},
      {"block beyond the area", &area, 4, 256, 1, -13, 0, 0},
      {"area without blocks", &empty, 0, 256, 1, -13, 0, 0},
      {"not writable", &read_only, 0, 256, 1, -13, 0, 0},
      {"crypto type 4", &area, 0, 256, 4, -22, 0, 0},
  };
  for (auto const &c : cases) {
    sim_.fill_blocks(0);
    std::vector<uint8_t> data = pattern(c.size, 5);
    std::copy(data.begin(), data.end(), shm.begin());
    sst::Rpmb_status st = sst::rpmb_request_write(ctx, *c.area, c.block, c.size, c.crypto, shm.data(), 4096);
    EXPECT_TRUE(st.reply) << c.what;
    EXPECT_EQ(st.status, c.status) << c.what;
    if (c.written) {
      EXPECT_EQ(stored(c.written_at, c.written), std::vector<uint8_t>(data.begin(), data.begin() + c.written)) << c.what;
      EXPECT_EQ(shm[0], 0) << c.what << ": the buffer is cleared";
    } else {
      EXPECT_EQ(sim_.blocks(), std::vector<uint8_t>(64 * 256, 0)) << c.what << ": nothing written";
    }
  }
  // Enciphered with the area's key and read back through it.
  std::vector<uint8_t> data = pattern(512, 8);
  std::copy(data.begin(), data.end(), shm.begin());
  ASSERT_EQ(sst::rpmb_request_write(ctx, area, 2, 512, 3, shm.data(), 4096).status, 0);
  EXPECT_EQ(stored(10, 256), reference_ctr(derived("area"), 10, data.data(), 256));
  ASSERT_EQ(sst::rpmb_request_read(ctx, area, 2, 512, 3, shm.data(), 4096).status, 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), shm.begin()));

  // A counter that cannot be read back ends the request without a reply.
  sim_.arm(nw::RPMB_FAULT_COUNTER_PLUS2, 1000);
  sim_.counter_fails = true;
  sst::Rpmb_status st = sst::rpmb_request_write(ctx, area, 0, 256, 1, shm.data(), 4096);
  EXPECT_FALSE(st.reply);

  // A normal world that hides the counter gets no acknowledgement, and the
  // device keeps its blocks.
  sim_.arm(nw::RPMB_FAULT_CLEAR);
  sim_.counter_fails = false;
  sim_.fill_blocks(0x33);
  std::copy(data.begin(), data.end(), shm.begin());
  ASSERT_EQ(sst::rpmb_request_write(ctx, area, 1, 256, 1, shm.data(), 4096).status, 0);
  std::vector<uint8_t> const kept = stored(9, 256);
  sim_.arm(nw::RPMB_FAULT_STALE_COUNTER, dev.counter() - 1);
  std::vector<uint8_t> const other = pattern(256, 0x40);
  std::copy(other.begin(), other.end(), shm.begin());
  st = sst::rpmb_request_write(ctx, area, 1, 256, 1, shm.data(), 4096);
  EXPECT_FALSE(st.reply && st.status == 0) << "acknowledged, status " << st.status;
  EXPECT_EQ(stored(9, 256), kept);
}

// A normal world carries a write out, keeps its genuine answer, reports the
// ioctl as failed and refuses the counter read; then it answers the next
// write of other data to the same blocks with the kept answer. That write is
// not acknowledged until an authenticated counter read succeeds, and what is
// acknowledged is what the device holds: for one block and for four (two
// commands), through the raw block write the binding table uses and through
// request 6.
TEST_F(RpmbTest, AWriteTheNormalWorldHidIsNotTakenForTheNext) {
  struct Case {
    char const *what;
    uint32_t blocks;
    bool request;
  } const cases[] = {
      {"one block, raw write", 1, false},
      {"four blocks, raw write", 4, false},
      {"one block, request 6", 1, true},
      {"four blocks, request 6", 4, true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Keyed_device d(root_, keys_);
    Emulator_node &sim = d.sim;
    sst::Rpmb_device &dev = d.dev;
    ASSERT_EQ(dev.init(), 0);
    sst::Block_key tee("tee_00");
    sst::Rpmb_context ctx{dev, keys_, tee};
    sst::Rpmb_area const area{3 * 256, 8, true, true, nullptr};  // blocks 3-10
    uint32_t const bytes = c.blocks * 256;
    std::vector<uint8_t> shm(4096);
    // Acknowledged: 0 with a reply.
    auto write = [&](std::vector<uint8_t> const &data) {
      if (!c.request) return dev.write(3, bytes, data.data()) == 0;
      std::copy(data.begin(), data.end(), shm.begin());
      sst::Rpmb_status st = sst::rpmb_request_write(ctx, area, 0, bytes, 1, shm.data(), 4096);
      return st.reply && st.status == 0;
    };
    auto held = [&] {
      std::vector<uint8_t> b = sim.blocks();
      return std::vector<uint8_t>(b.begin() + 3 * 256, b.begin() + 3 * 256 + bytes);
    };
    std::vector<uint8_t> const a = pattern(bytes, 0x0A), b = pattern(bytes, 0x0B), cc = pattern(bytes, 0x0C);
    ASSERT_TRUE(write(a));

    sim.arm(nw::RPMB_FAULT_HIDE_WRITE);
    sim.arm(nw::RPMB_FAULT_REFUSE_COUNTER);
    EXPECT_FALSE(write(b));
    std::vector<uint8_t> const after_b = held();
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 256, after_b.begin())) << "the first command was carried out";
    size_t const carried = sim.writes().size();

    sim.arm(nw::RPMB_FAULT_REPLAY);
    EXPECT_FALSE(write(cc)) << "acknowledged with the answer to the hidden write";
    EXPECT_EQ(held(), after_b);
    EXPECT_EQ(sim.writes().size(), carried) << "a write went out at a counter the device had not vouched for";

    // The counter reads again: the replayed answer is not this write's.
    sim.arm(nw::RPMB_FAULT_CLEAR);
    sim.arm(nw::RPMB_FAULT_REPLAY);
    EXPECT_TRUE(write(cc));
    EXPECT_EQ(held(), cc);
    std::vector<uint8_t> back(bytes);
    ASSERT_EQ(dev.read(3, bytes, back.data()), 0);
    EXPECT_EQ(back, cc);
  }
}

// A normal world that holds a write command (not its answer), reports the
// ioctl as failed and later carries the held command in place of the next
// write to the same first block, in this run or after a restart: the later
// write is acknowledged only with its data on the device, and the held
// command changes no block outside its own request. Through request 6 and
// the raw block write of the binding table, the held command one block or
// two (the later write one block). After a first write of the run the
// read-back at the run's first counter no longer looks: only sending the
// held command again before anything new is signed keeps the later write's
// acknowledgement true.
TEST_F(RpmbTest, AHeldWriteCommandLandsOnlyAsItself) {
  struct Case {
    char const *what;
    uint32_t held_blocks;
    bool request, restart;
    unsigned holds = 1;        // more: the resent command is held again
    bool first_write = false;  // the run wrote block 3 before the hold
  } const cases[] = {
      {"one block, raw write", 1, false, false},
      {"two blocks held, raw write", 2, false, false},
      {"one block, request 6", 1, true, false},
      {"two blocks held, request 6", 2, true, false},
      {"one block, raw write, restart", 1, false, true},
      {"two blocks held, request 6, restart", 2, true, true},
      {"two blocks held, the resent command held again", 2, true, false, 2},
      {"after a first write, one block, raw write", 1, false, false, 1, true},
      {"after a first write, two blocks held, request 6", 2, true, false, 1, true},
      {"after a first write, held again, raw write", 2, false, false, 2, true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Emulator_node sim(root_);
    sim.program(kKey);
    sim.fill_blocks(0x77);
    auto dev = std::make_unique<sst::Rpmb_device>(sim, keys_, false, 0);
    ASSERT_EQ(dev->init(), 0);
    sst::Block_key tee("tee_00");
    std::vector<uint8_t> shm(4096);
    sst::Rpmb_area const area{3 * 256, 8, true, true, nullptr};  // blocks 3-10
    // Acknowledged: 0 with a reply.
    auto write = [&](std::vector<uint8_t> const &data) {
      if (!c.request) return dev->write(3, uint32_t(data.size()), data.data()) == 0;
      sst::Rpmb_context ctx{*dev, keys_, tee};
      std::copy(data.begin(), data.end(), shm.begin());
      sst::Rpmb_status st = sst::rpmb_request_write(ctx, area, 0, uint32_t(data.size()), 1, shm.data(), 4096);
      return st.reply && st.status == 0;
    };
    if (c.first_write) {
      ASSERT_TRUE(write(pattern(256, 0x0A)));
    }
    std::vector<uint8_t> const before = sim.blocks();
    std::vector<uint8_t> const b = pattern(c.held_blocks * 256, 0x0B), later = pattern(256, 0x0C);
    sim.arm(nw::RPMB_FAULT_HOLD_WRITE);
    EXPECT_FALSE(write(b));
    EXPECT_EQ(sim.blocks(), before) << "the held command was carried out";
    for (unsigned h = 1; h < c.holds; ++h) {
      sim.arm(nw::RPMB_FAULT_HOLD_WRITE);
      EXPECT_FALSE(write(later)) << "acknowledged while the held command could still land";
      EXPECT_EQ(sim.blocks(), before);
    }
    if (c.restart) {
      dev = std::make_unique<sst::Rpmb_device>(sim, keys_, false, 0);
      ASSERT_EQ(dev->init(), 0);
    }
    bool const acknowledged = write(later);
    EXPECT_TRUE(acknowledged);
    std::vector<uint8_t> const after = sim.blocks();
    if (acknowledged) {
      EXPECT_EQ(stored_of(sim, 3), later) << "acknowledged, the device holds another command's data";
      std::vector<uint8_t> back(256);
      ASSERT_EQ(dev->read(3, 256, back.data()), 0);
      EXPECT_EQ(back, later);
    }
    // Block 4 is the held command's own or as it was; nothing else moved.
    std::vector<uint8_t> const b4(after.begin() + 4 * 256, after.begin() + 5 * 256);
    if (c.held_blocks == 2) {
      EXPECT_TRUE(b4 == std::vector<uint8_t>(256, 0x77) || b4 == std::vector<uint8_t>(b.begin() + 256, b.end()));
    } else {
      EXPECT_EQ(b4, std::vector<uint8_t>(256, 0x77));
    }
    for (uint32_t blk = 0; blk < 64; ++blk) {
      if (blk == 3 || blk == 4) continue;
      EXPECT_TRUE(std::equal(after.begin() + blk * 256, after.begin() + blk * 256 + 256, before.begin() + blk * 256))
          << "block " << blk;
    }
  }
}

// A write the device refuses for good with its signed answer (an address
// past the end of a device smaller than the pool, a block that refuses
// writes) fails with its own result and is not sent again: later writes of
// other blocks go on in the same run. A refusal the device did not sign is
// not believed: the command is sent again before anything new, and the
// later write still gets its own outcome. A refused command the normal
// world kept and carries in place of the next write to its block does not
// stand for that write.
TEST_F(RpmbTest, AWriteTheDeviceRefusesForGoodBlocksNoOther) {
  struct Case {
    char const *what;
    uint16_t at;
    std::function<void(Emulator_node &)> fault;
    uint16_t result;
    unsigned refused;   // commands to block `at` the device answered with the result
    bool heals = false;  // the faults are cleared before the later writes (to block 3)
  } const cases[] = {
      {"past the device's end", 64, [](Emulator_node &) {}, RPMB_ADDRESS_FAILURE, 1},
      {"a block that refuses writes", 20, [](Emulator_node &s) { s.arm(nw::RPMB_FAULT_REFUSE_BLOCK, 20); },
       RPMB_WRITE_FAILURE, 1},
      {"past the end, the refusal's MAC forged", 64, [](Emulator_node &s) { s.arm(nw::RPMB_FAULT_CORRUPT_MAC); },
       RPMB_ADDRESS_FAILURE, 2},
      {"a refusing block, the command kept and carried later", 3,
       [](Emulator_node &s) {
         s.arm(nw::RPMB_FAULT_REFUSE_BLOCK, 3);
         s.arm(nw::RPMB_FAULT_HOLD_WRITE, 1);
       },
       RPMB_WRITE_FAILURE, 1, true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Keyed_device d(root_, keys_);
    Emulator_node &sim = d.sim;
    sst::Rpmb_device &dev = d.dev;
    ASSERT_EQ(dev.init(), 0);
    ASSERT_EQ(dev.write(5, 256, pattern(256, 1).data()), 0);
    c.fault(sim);
    EXPECT_EQ(dev.write(c.at, 256, pattern(256, 2).data()), c.result);
    if (c.heals) sim.arm(nw::RPMB_FAULT_CLEAR);
    for (uint8_t i = 0; i < 5; ++i) {
      std::vector<uint8_t> const data = pattern(512, uint8_t(10 + i));
      EXPECT_EQ(dev.write(3, 512, data.data()), 0) << "write " << int(i);
      std::vector<uint8_t> stored = stored_of(sim, 3), second = stored_of(sim, 4);
      stored.insert(stored.end(), second.begin(), second.end());
      EXPECT_EQ(stored, data) << "write " << int(i) << ": acknowledged, the device holds other data";
    }
    EXPECT_EQ(sim.writes(c.result).size(), c.refused);
  }
}

// The device's signed refusal of a write to block 20 (it refused writes
// then) is kept by the normal world; block 20 heals and another writer moves
// the counter on. After a restart the normal world holds the next write to
// block 20 and answers it with the old refusal: a refusal at an earlier
// counter is not this command's, so the command is not dropped. It goes out
// again as it was before the next write (of block 30), and lands; then that
// write lands too.
TEST_F(RpmbTest, AReplayedRefusalOfAnEarlierCounterIsNotBelieved) {
  Keyed_device d(root_, keys_);
  Emulator_node &sim = d.sim;
  ASSERT_EQ(d.dev.init(), 0);
  sim.arm(nw::RPMB_FAULT_REFUSE_BLOCK, 20);
  ASSERT_EQ(d.dev.write(20, 256, pattern(256, 1).data()), RPMB_WRITE_FAILURE);
  sim.arm(nw::RPMB_FAULT_CLEAR);
  sim.set_counter(7);  // another writer of the device
  sst::Rpmb_device dev(sim, keys_, false, 0);
  ASSERT_EQ(dev.init(), 0);
  std::vector<uint8_t> const before = stored_of(sim, 20), held = pattern(256, 3), later = pattern(256, 4);
  sim.arm(nw::RPMB_FAULT_HOLD_WRITE, 1);
  sim.arm(nw::RPMB_FAULT_REPLAY);
  EXPECT_NE(dev.write(20, 256, held.data()), 0);
  EXPECT_EQ(stored_of(sim, 20), before) << "the held command was carried out";
  EXPECT_EQ(dev.write(30, 256, later.data()), 0);
  EXPECT_EQ(stored_of(sim, 20), held) << "the command sent at counter 7 was dropped, not sent again";
  EXPECT_EQ(stored_of(sim, 30), later);
  EXPECT_EQ(sim.writes(), (std::vector<Command>{{20, 1, 7}, {30, 1, 8}}));
}

// The boot loader found the key programmed; a key status the normal world
// spoiled (a flipped MAC, another nonce, a failed transfer) does not send the
// key: request 38 answers RPMB_KEY_PROGRAMMING_REFUSED and no key frame
// reaches the node. A device the boot loader found blank gets it.
TEST_F(RpmbTest, OnlyADeviceTheBootLoaderFoundBlankIsGivenTheKey) {
  struct Case {
    char const *what;
    bool keyed;
    int boot_state;
    std::function<void(Emulator_node &)> fault;
    int init_result, answer;
    unsigned key_frames;
  } const cases[] = {
      {"MAC flipped on the key-status read", true, 0, [](Emulator_node &s) { s.arm(nw::RPMB_FAULT_CORRUPT_MAC); }, 2,
       sst::RPMB_KEY_PROGRAMMING_REFUSED, 0},
      {"another nonce on the key-status read", true, 0, [](Emulator_node &s) { s.arm(nw::RPMB_FAULT_CHANGE_NONCE); },
       2, sst::RPMB_KEY_PROGRAMMING_REFUSED, 0},
      {"the key-status read fails", true, 0, [](Emulator_node &s) { s.arm(nw::RPMB_FAULT_POWER_CUT, 0); }, -1,
       sst::RPMB_KEY_PROGRAMMING_REFUSED, 0},
      {"blank device, the boot loader agrees", false, 1, [](Emulator_node &) {}, 1, 0, 1},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Emulator_node sim(root_);
    if (c.keyed) sim.program(kKey);
    sst::Rpmb_device dev(sim, keys_, false, c.boot_state);
    c.fault(sim);
    EXPECT_EQ(dev.init(), c.init_result);
    sim.arm(nw::RPMB_FAULT_CLEAR);
    EXPECT_EQ(dev.program_key(nullptr), c.answer);
    EXPECT_EQ(sim.key_frames, c.key_frames);
    EXPECT_EQ(sim.key(), kKey);
  }
}

TEST_F(RpmbTest, UninitialisedDeviceRefusesRequests) {
  sim_.forget_key();
  sst::Rpmb_device dev(sim_, keys_, false, 1);
  ASSERT_EQ(dev.init(), 1);
  sst::Block_key tee("tee_00");
  sst::Rpmb_context ctx{dev, keys_, tee};
  std::vector<uint8_t> shm(4096);
  sst::Rpmb_area const area{0, 4, true, true, nullptr};
  EXPECT_EQ(sst::rpmb_request_write(ctx, area, 0, 256, 1, shm.data(), 4096).status, -2);
  EXPECT_EQ(sst::rpmb_request_read(ctx, area, 0, 256, 1, shm.data(), 4096).status, -2);
}

TEST_F(RpmbTest, VirtualFileStandsInForTheDevice) {
  sst::Rpmb_device dev(sim_, keys_, true, 1);
  ASSERT_EQ(dev.init(), 0);
  EXPECT_EQ(sim_.props["rpmb"], "VIRTUAL");
  EXPECT_EQ(dev.key_status(), 0);
  EXPECT_EQ(dev.max_wr_blocks(), 16u);
  std::string const file = sim_.host_path(sst::kRpmbVirtualFile);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  sst::Block_key tee("tee_00");
  sst::Rpmb_context ctx{dev, keys_, tee};
  sst::Rpmb_area const area{4 * 256, 8, true, true, nullptr};
  std::vector<uint8_t> shm(4096), data = pattern(300, 4);
  std::copy(data.begin(), data.end(), shm.begin());
  ASSERT_EQ(sst::rpmb_request_write(ctx, area, 1, 300, 1, shm.data(), 4096).status, 0);
  std::ifstream f(file, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  ASSERT_EQ(bytes.size(), 5u * 256 + 300) << "block 5 at byte 1280";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 1280));
  std::fill(shm.begin(), shm.end(), 0xAA);
  ASSERT_EQ(sst::rpmb_request_read(ctx, area, 1, 512, 1, shm.data(), 4096).status, 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), shm.begin()));
  EXPECT_EQ(shm[300], 0) << "never-written bytes read as zero";
  EXPECT_EQ(sim_.ioctls, 0u);
}

}  // namespace

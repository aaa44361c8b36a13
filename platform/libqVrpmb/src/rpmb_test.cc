// The RPMB stand-in over the device emulator in a temporary folder: the
// device keyed with the setting's key, enciphered blocks and the answers'
// MACs checked with the openssl tool, a hostile normal world played through
// the emulator's faults, a power cut, the test controls, and processes that
// share the device.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nw_test_shell.h"
#include "qv_rpmb.h"
#include "qv_rpmb_test.h"
#include "rpmb_emulator.h"

namespace {

using nw_test::shell;

constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr uint32_t kBlock = 256;

std::vector<uint8_t> pattern(uint32_t len, uint8_t seed) {
  std::vector<uint8_t> v(len);
  for (uint32_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}

std::vector<uint8_t> file_bytes(const std::string &path, off_t at, size_t len) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(at);
  std::vector<uint8_t> v(len);
  in.read(reinterpret_cast<char *>(v.data()), static_cast<std::streamsize>(len));
  v.resize(static_cast<size_t>(in.gcount()));
  return v;
}

std::string hex(const std::vector<uint8_t> &v) {
  std::string s;
  char b[3];
  for (uint8_t c : v) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

// The openssl tool's HMAC-SHA256 under the setting's key of a label, in hex.
std::string openssl_hmac(const std::string &label) {
  return shell("printf '%s' '" + label + "' | openssl dgst -sha256 -mac HMAC -macopt hexkey:" + kKeyHex +
               " | sed 's/.*= //' | tr -d '\\n'");
}

// Every control back to its default, with the boot loader of a new device
// finding no key (no monitor runs in these tests).
void reset_controls() {
  rpmb_test_reset();
  rpmb_test_set_boot_view(RPMB_TEST_BOOT_NO_KEY);
}

class RpmbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rpmb_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    device_ = dir_ + "/device";
    image_ = device_ + "/rpmb.img";
    setenv("QV_RPMB_DIR", device_.c_str(), 1);
    setenv("QV_RPMB_KEY", kKeyHex, 1);
    unsetenv("QV_RPMB_KEY_FILE");
    reset_controls();
  }
  void TearDown() override {
    reset_controls();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_, device_, image_;
};

// A new device is keyed with the setting's key once, on first use: its
// state holds that key, and the device's log shows one programming.
TEST_F(RpmbTest, FreshDeviceIsKeyedOnceAndReadsZeros) {
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(rpmb_get_block_space_limit(), 256);
  EXPECT_EQ(rpmb_get_block_count(), 1024);
  EXPECT_EQ(rpmb_get_key_status(), RPMB_KEY_MATCHED);
  std::vector<uint8_t> plain(2 * kBlock, 0xAA), cp(2 * kBlock, 0xAA);
  EXPECT_EQ(rpmb_read_blocks(1022, plain.data(), 2 * kBlock), 0);
  EXPECT_EQ(rpmb_cp_read_blocks(1022, cp.data(), 2 * kBlock), 0);
  EXPECT_EQ(plain, std::vector<uint8_t>(2 * kBlock, 0));
  EXPECT_EQ(cp, std::vector<uint8_t>(2 * kBlock, 0));
  EXPECT_EQ(file_bytes(image_, 0, 1 << 20).size(), 1024u * kBlock);
  rpmb_close();
  reset_controls();
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(hex(file_bytes(device_ + "/rpmb.state", 8, 32)), kKeyHex);
  EXPECT_EQ(shell("grep -c '^program' '" + device_ + "/rpmb.log'"), "1");
}

TEST_F(RpmbTest, PlainCallsMoveBytesUnchanged) {
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(3 * kBlock, 1);
  ASSERT_EQ(rpmb_write_blocks(10, data.data(), 3 * kBlock), 0);
  EXPECT_EQ(file_bytes(image_, 10 * kBlock, 3 * kBlock), data);
  std::vector<uint8_t> back(3 * kBlock);
  ASSERT_EQ(rpmb_read_blocks(10, back.data(), 3 * kBlock), 0);
  EXPECT_EQ(back, data);
}

// The stored block deciphers with openssl's AES-256-CBC under the key the
// setting's key gives for the label "qv-rpmb-cbc", its IV the block number
// enciphered under the key of "qv-rpmb-essiv"; a rewrite of the block does
// not reuse its keystream.
TEST_F(RpmbTest, EncipheredBlocksMatchOpensslAndRewritesTakeNoOldKeystream) {
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(2 * kBlock, 2);
  ASSERT_EQ(rpmb_cp_write_blocks(300, data.data(), 2 * kBlock), 0);
  std::vector<uint8_t> back(2 * kBlock);
  ASSERT_EQ(rpmb_cp_read_blocks(300, back.data(), 2 * kBlock), 0);
  EXPECT_EQ(back, data);

  const uint32_t block = 301;
  const std::string cbc_key = openssl_hmac("qv-rpmb-cbc"), essiv_key = openssl_hmac("qv-rpmb-essiv");
  char number[33];
  std::snprintf(number, sizeof number, "%024x%08x", 0u, block);
  const std::string iv = shell(std::string("printf '%s' ") + number + " | xxd -r -p | openssl enc -aes-256-ecb -nopad -K " +
                               essiv_key + " | xxd -p | tr -d '\\n'");
  ASSERT_EQ(iv.size(), 32u);
  const std::string plain =
      shell("dd if='" + image_ + "' bs=256 skip=" + std::to_string(block) + " count=1 2>/dev/null | openssl enc -d "
            "-aes-256-cbc -nopad -K " + cbc_key + " -iv " + iv + " | xxd -p | tr -d '\\n'");
  EXPECT_EQ(plain, hex(std::vector<uint8_t>(data.begin() + kBlock, data.end())));

  // CTR under one counter would give c1 ^ c2 == p1 ^ p2.
  auto first = file_bytes(image_, off_t{block} * kBlock, kBlock);
  auto other = pattern(kBlock, 9);
  ASSERT_EQ(rpmb_cp_write_blocks(block, other.data(), kBlock), 0);
  auto second = file_bytes(image_, off_t{block} * kBlock, kBlock);
  size_t same = 0;
  for (uint32_t i = 0; i < kBlock; ++i)
    same += (first[i] ^ second[i]) == (data[kBlock + i] ^ other[i]);
  EXPECT_LT(same, kBlock / 8);
}

// The read answers are the device's JEDEC frames under the setting's key:
// the openssl tool's HMAC over bytes 228-511 of the recorded answer is its
// MAC.
TEST_F(RpmbTest, AnswersCarryTheDevicesMacUnderTheKey) {
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(kBlock, 3);
  ASSERT_EQ(rpmb_write_blocks(12, data.data(), kBlock), 0);
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_RECORD_READS, 0), 0);
  std::vector<uint8_t> back(kBlock);
  ASSERT_EQ(rpmb_read_blocks(12, back.data(), kBlock), 0);
  const std::string rec = device_ + "/rpmb.recorded";
  ASSERT_EQ(file_bytes(rec, 0, 4), (std::vector<uint8_t>{0, 12, 0, 1}));
  EXPECT_EQ(file_bytes(rec, 4 + 228, kBlock), data);
  const std::string mac = shell("dd if='" + rec + "' bs=1 skip=232 count=284 2>/dev/null | openssl dgst -sha256 "
                                "-mac HMAC -macopt hexkey:" + std::string(kKeyHex) + " | sed 's/.*= //' | tr -d '\\n'");
  EXPECT_EQ(mac, hex(file_bytes(rec, 4 + 196, 32)));
}

// What a hostile normal world can put in place of the device's answers:
// each is refused, the caller gets no data, and the device's blocks stay
// the last ones written.
TEST_F(RpmbTest, AnswersTheNormalWorldChangedAreRefused) {
  struct Case {
    const char *what;
    uint32_t fault, arg;
    bool write;
    uint32_t first, blocks;
  };
  const Case cases[] = {
      {"every block answered as recorded before the rewrite", nw::RPMB_FAULT_REPLAY_RECORDED, 0xFFFFFFFFu,
       false, 40, 2},
      {"one block answered as recorded before the rewrite", nw::RPMB_FAULT_REPLAY_RECORDED, 41, false, 41, 1},
      {"a zeroed block with a zero MAC", nw::RPMB_FAULT_ZERO_READ, 41, false, 41, 1},
      {"genuine frames of another block", nw::RPMB_FAULT_OTHER_ADDRESS, 40, false, 41, 1},
      {"another nonce under a genuine MAC", nw::RPMB_FAULT_CHANGE_NONCE, 0, false, 40, 2},
      {"a changed MAC", nw::RPMB_FAULT_CORRUPT_MAC, 0, false, 40, 2},
      {"a write answered with the last genuine write result", nw::RPMB_FAULT_REPLAY, 0, true, 40, 1},
      {"a write answered with counter + 2", nw::RPMB_FAULT_COUNTER_PLUS2, 0, true, 40, 1},
      // Carried out at block 44 instead, its genuine answer naming 44 with
      // the right counter: no answer to a write of block 40.
      {"a write carried out at another block", nw::RPMB_FAULT_OTHER_ADDRESS, 44, true, 40, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_controls();
    std::system(("rm -rf '" + device_ + "'").c_str());
    ASSERT_EQ(rpmb_open(), 0);
    auto old = pattern(2 * kBlock, 4);
    ASSERT_EQ(rpmb_cp_write_blocks(40, old.data(), 2 * kBlock), 0);
    ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_RECORD_READS, 0), 0);
    std::vector<uint8_t> buf(2 * kBlock);
    ASSERT_EQ(rpmb_cp_read_blocks(40, buf.data(), 2 * kBlock), 0);
    ASSERT_EQ(rpmb_cp_read_blocks(41, buf.data(), kBlock), 0);
    auto now = pattern(2 * kBlock, 5);
    ASSERT_EQ(rpmb_cp_write_blocks(40, now.data(), 2 * kBlock), 0);
    ASSERT_EQ(rpmb_test_device_fault(c.fault, c.arg), 0);
    const uint32_t len = c.blocks * kBlock;
    std::vector<uint8_t> got(len, 0x55);
    if (c.write) {
      auto junk = pattern(len, 9);
      EXPECT_EQ(rpmb_cp_write_blocks(c.first, junk.data(), len), -EBADMSG);
    } else {
      EXPECT_EQ(rpmb_cp_read_blocks(c.first, got.data(), len), -EBADMSG);
      EXPECT_EQ(got, std::vector<uint8_t>(len, 0)) << "no data from a refused answer";
    }
    ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_CLEAR, 0), 0);
    if (c.fault == nw::RPMB_FAULT_COUNTER_PLUS2) continue;  // that write did reach the device
    std::vector<uint8_t> back(2 * kBlock);
    ASSERT_EQ(rpmb_cp_read_blocks(40, back.data(), 2 * kBlock), 0);
    EXPECT_EQ(back, now);
  }
}

// The power goes between the two commands of a 4-block write: the first
// command's blocks are new, the second's the old ones, each block whole.
TEST_F(RpmbTest, PowerCutLeavesEachBlockWholeOldOrNew) {
  ASSERT_EQ(rpmb_open(), 0);
  auto old = pattern(4 * kBlock, 6), now = pattern(4 * kBlock, 7);
  ASSERT_EQ(rpmb_cp_write_blocks(60, old.data(), 4 * kBlock), 0);
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_POWER_CUT, 1), 0);
  EXPECT_EQ(rpmb_cp_write_blocks(60, now.data(), 4 * kBlock), -EIO);
  rpmb_close();
  reset_controls();  // power back, a new start
  ASSERT_EQ(rpmb_open(), 0);
  std::vector<uint8_t> back(4 * kBlock);
  ASSERT_EQ(rpmb_cp_read_blocks(60, back.data(), 4 * kBlock), 0);
  std::vector<uint8_t> want(now.begin(), now.begin() + 2 * kBlock);
  want.insert(want.end(), old.begin() + 2 * kBlock, old.end());
  EXPECT_EQ(back, want);
}

// A normal world that holds a write command (not its answer), reports it
// as failed and carries it in place of the next write to the same first
// block, in the same connection or after a reopen (a new start): the later
// write is acknowledged with its data on the device, and a held command of
// two blocks changes only its own. After a first write of the connection
// the read-back at its first counter no longer looks: only sending the held
// command again before anything new is signed keeps the acknowledgement
// true.
TEST_F(RpmbTest, AHeldWriteCommandLandsOnlyAsItself) {
  for (bool first_write : {false, true}) {
    for (bool reopen : {false, true}) {
      for (uint32_t held_blocks : {1u, 2u}) {
        SCOPED_TRACE(std::string(first_write ? "after a first write, " : "") + (reopen ? "reopened, " : "") +
                     std::to_string(held_blocks) + " held blocks");
        const uint32_t at = 100 + 10 * (4 * first_write + 2 * reopen + held_blocks);
        ASSERT_EQ(rpmb_open(), 0);
        const auto a = pattern(kBlock, 0x0A), b = pattern(held_blocks * kBlock, 0x0B), later = pattern(kBlock, 0x0C);
        if (first_write) {
          ASSERT_EQ(rpmb_write_blocks(at, a.data(), kBlock), 0);
        }
        ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_HOLD_WRITE, 0), 0);
        EXPECT_NE(rpmb_write_blocks(at, b.data(), held_blocks * kBlock), 0);
        if (reopen) {
          rpmb_close();
          reset_controls();
          ASSERT_EQ(rpmb_open(), 0);
        }
        EXPECT_EQ(rpmb_write_blocks(at, later.data(), kBlock), 0);
        EXPECT_EQ(file_bytes(image_, off_t{at} * kBlock, kBlock), later) << "the device holds another command's data";
        const auto next = file_bytes(image_, off_t{at + 1} * kBlock, kBlock);
        EXPECT_TRUE(next == std::vector<uint8_t>(kBlock, 0) ||
                    (held_blocks == 2 && next == std::vector<uint8_t>(b.begin() + kBlock, b.end())));
        EXPECT_EQ(file_bytes(image_, off_t{at + 2} * kBlock, kBlock), std::vector<uint8_t>(kBlock, 0));
        rpmb_close();
        reset_controls();
      }
    }
  }
}

// A write the device refuses for good with its signed answer (an address
// past the end of a device smaller than the library is told, a block that
// refuses writes) fails with its own error and is not sent again: later
// writes of other blocks go on. A refusal the device did not sign is not
// believed: the command is sent again before anything new, and the later
// write still gets its own outcome. A refused command the normal world kept
// and carries in place of the next write to its block does not stand for
// that write.
TEST_F(RpmbTest, AWriteTheDeviceRefusesForGoodBlocksNoOther) {
  struct Case {
    const char *what;
    uint32_t at;
    std::vector<std::pair<uint32_t, uint32_t>> faults;
    int rc;
    unsigned result, refused;  // the device's result, and how many commands to `at` it answered so
    bool heals = false;        // the faults are cleared and the later writes go to `at`
  } const cases[] = {
      {"past the device's end", 1500, {}, -EINVAL, 4, 1},
      {"a block that refuses writes", 20, {{nw::RPMB_FAULT_REFUSE_BLOCK, 20}}, -EIO, 5, 1},
      {"past the end, the refusal's MAC forged", 1500, {{nw::RPMB_FAULT_CORRUPT_MAC, 0}}, -EBADMSG, 4, 2},
      {"a refusing block, the command kept and carried later", 30,
       {{nw::RPMB_FAULT_REFUSE_BLOCK, 30}, {nw::RPMB_FAULT_HOLD_WRITE, 1}}, -EIO, 5, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(rpmb_open(), 0);
    ASSERT_EQ(rpmb_write_blocks(5, pattern(kBlock, 1).data(), kBlock), 0);
    rpmb_test_set_geometry(kBlock, 2048);  // the open connection keeps its device of 1024 blocks
    for (const auto &f : c.faults) ASSERT_EQ(rpmb_test_device_fault(f.first, f.second), 0);
    EXPECT_EQ(rpmb_write_blocks(c.at, pattern(kBlock, 2).data(), kBlock), c.rc);
    if (c.heals) ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_CLEAR, 0), 0);
    for (uint8_t i = 0; i < 5; ++i) {
      const uint32_t to = c.heals ? c.at : 10;
      const auto data = pattern(2 * kBlock, static_cast<uint8_t>(10 + i));
      EXPECT_EQ(rpmb_write_blocks(to, data.data(), 2 * kBlock), 0) << "write " << int{i};
      EXPECT_EQ(file_bytes(image_, off_t{to} * kBlock, 2 * kBlock), data)
          << "write " << int{i} << ": acknowledged, the device holds other data";
    }
    std::ifstream log(device_ + "/rpmb.log");
    const std::string refused = "write addr=" + std::to_string(c.at) + " count=1 counter=1 result=" +
                                std::to_string(c.result);
    unsigned n = 0;
    for (std::string l; std::getline(log, l);) n += l == refused;
    EXPECT_EQ(n, c.refused);
    rpmb_close();
    reset_controls();
    std::system(("rm -rf '" + device_ + "'").c_str());
  }
}

// The device's signed refusal of a write to block 20 (it refused writes
// then) is kept by the normal world; block 20 heals and the counter moves on
// (a write carried out whose answer came back spoiled, so no newer write
// answer is kept). The normal world holds the next write to block 20 and
// answers it with the old refusal: a refusal at an earlier counter is not
// this command's, so the command is not dropped. It goes out again as it
// was before the next write (of block 30), and lands; then that write lands
// too.
TEST_F(RpmbTest, AReplayedRefusalOfAnEarlierCounterIsNotBelieved) {
  ASSERT_EQ(rpmb_open(), 0);
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_REFUSE_BLOCK, 20), 0);
  ASSERT_EQ(rpmb_write_blocks(20, pattern(kBlock, 1).data(), kBlock), -EIO);
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_CLEAR, 0), 0);
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_COUNTER_PLUS2, 1), 0);
  EXPECT_NE(rpmb_write_blocks(5, pattern(kBlock, 2).data(), kBlock), 0);
  EXPECT_EQ(file_bytes(image_, off_t{5} * kBlock, kBlock), pattern(kBlock, 2)) << "the counter moved on";
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_CLEAR, 0), 0);
  const auto before = file_bytes(image_, off_t{20} * kBlock, kBlock);
  const auto held = pattern(kBlock, 3), later = pattern(kBlock, 4);
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_HOLD_WRITE, 1), 0);
  ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_REPLAY, 0), 0);
  EXPECT_NE(rpmb_write_blocks(20, held.data(), kBlock), 0);
  EXPECT_EQ(file_bytes(image_, off_t{20} * kBlock, kBlock), before) << "the held command was carried out";
  EXPECT_EQ(rpmb_write_blocks(30, later.data(), kBlock), 0);
  EXPECT_EQ(file_bytes(image_, off_t{20} * kBlock, kBlock), held)
      << "the command sent at the counter was dropped, not sent again";
  EXPECT_EQ(file_bytes(image_, off_t{30} * kBlock, kBlock), later);
  rpmb_close();
}

TEST_F(RpmbTest, AnotherKeyCannotReadOrWriteTheBlocks) {
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(kBlock, 5);
  ASSERT_EQ(rpmb_cp_write_blocks(7, data.data(), kBlock), 0);
  rpmb_close();
  setenv("QV_RPMB_KEY", "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1);
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(rpmb_get_key_status(), RPMB_KEY_NOT_MATCHED);
  std::vector<uint8_t> back(kBlock);
  EXPECT_EQ(rpmb_cp_read_blocks(7, back.data(), kBlock), -EBADMSG);
  EXPECT_EQ(rpmb_cp_write_blocks(7, back.data(), kBlock), -EBADMSG);
  rpmb_close();
  setenv("QV_RPMB_KEY", kKeyHex, 1);
  ASSERT_EQ(rpmb_open(), 0);
  ASSERT_EQ(rpmb_cp_read_blocks(7, back.data(), kBlock), 0);
  EXPECT_EQ(back, data);
}

// The key file setting wins over the hexadecimal one; a file that is
// missing or malformed, or a malformed setting, fails the open.
TEST_F(RpmbTest, KeySettings) {
  const std::string file = dir_ + "/key";
  std::ofstream(file) << kKeyHex << "\n";
  setenv("QV_RPMB_KEY_FILE", file.c_str(), 1);
  setenv("QV_RPMB_KEY", "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1);
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(hex(file_bytes(device_ + "/rpmb.state", 8, 32)), kKeyHex);
  rpmb_close();
  const struct {
    const char *file_text, *setting;
  } bad[] = {{nullptr, kKeyHex}, {"00\n", kKeyHex}, {"", "00"},
             {"", "zz0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}};
  for (const auto &b : bad) {
    if (!b.file_text) {
      setenv("QV_RPMB_KEY_FILE", (dir_ + "/missing").c_str(), 1);
    } else if (*b.file_text) {
      std::ofstream(file) << b.file_text;
      setenv("QV_RPMB_KEY_FILE", file.c_str(), 1);
    } else {
      unsetenv("QV_RPMB_KEY_FILE");
    }
    setenv("QV_RPMB_KEY", b.setting, 1);
    EXPECT_EQ(rpmb_open(), -EINVAL) << (b.file_text ? b.file_text : "(missing)") << " " << b.setting;
  }
}

TEST_F(RpmbTest, TransfersOutsideTheDeviceOrOfPartBlocksAreRefused) {
  ASSERT_EQ(rpmb_get_block_count(), -ENODEV);  // not open
  ASSERT_EQ(rpmb_open(), 0);
  std::vector<uint8_t> buf(2 * kBlock);
  struct Case {
    const char *what;
    uint32_t first, len;
    void *buf;
  } cases[] = {
      {"last block plus one", 1023, 2 * kBlock, buf.data()},
      {"first block past the end", 1024, kBlock, buf.data()},
      {"block number wrapping", 0xFFFFFFFFu, kBlock, buf.data()},
      {"part of a block", 0, kBlock + 1, buf.data()},
      {"zero length", 0, 0, buf.data()},
      {"no buffer", 0, kBlock, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rpmb_read_blocks(c.first, c.buf, c.len), -EINVAL) << c.what;
    EXPECT_EQ(rpmb_cp_write_blocks(c.first, c.buf, c.len), -EINVAL) << c.what;
  }
  EXPECT_EQ(rpmb_cp_read_blocks(1023, buf.data(), kBlock), 0);
}

TEST_F(RpmbTest, ControlsMakeTheDeviceBusyFailingOrSmall) {
  rpmb_test_set_open_mode(RPMB_TEST_OPEN_BUSY);
  EXPECT_EQ(rpmb_open(), RPMB_OPEN_BUSY);
  rpmb_test_set_open_mode(RPMB_TEST_OPEN_FAIL);
  EXPECT_LT(rpmb_open(), 0);
  rpmb_test_set_open_mode(RPMB_TEST_OPEN_OK);
  rpmb_test_set_geometry(256, 799);
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(rpmb_get_block_count(), 799);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(rpmb_cp_write_blocks(798, buf.data(), 256), 0);
  EXPECT_EQ(rpmb_cp_write_blocks(798, buf.data(), 512), -EINVAL);
  rpmb_close();
  // A device of 512-byte blocks is only reported: no transfer fits it.
  rpmb_test_set_geometry(512, 1024);
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(rpmb_get_block_space_limit(), 512);
  EXPECT_EQ(rpmb_cp_read_blocks(0, buf.data(), 512), -EINVAL);
}

TEST_F(RpmbTest, InjectedFailuresHitTheirBlockOnceOrAlways) {
  ASSERT_EQ(rpmb_open(), 0);
  std::vector<uint8_t> buf(4 * kBlock);
  rpmb_test_fail_block(12, RPMB_TEST_READ, RPMB_TEST_FAIL_ONCE);
  rpmb_test_fail_block(20, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
  EXPECT_EQ(rpmb_cp_write_blocks(10, buf.data(), 4 * kBlock), 0);  // reads only fail
  EXPECT_EQ(rpmb_cp_read_blocks(10, buf.data(), 4 * kBlock), -EIO);
  EXPECT_EQ(rpmb_cp_read_blocks(10, buf.data(), 4 * kBlock), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rpmb_write_blocks(18, buf.data(), 4 * kBlock), -EIO);
    EXPECT_EQ(rpmb_cp_write_blocks(20, buf.data(), kBlock), -EIO);
  }
  EXPECT_EQ(rpmb_cp_write_blocks(21, buf.data(), kBlock), 0);
  EXPECT_STREQ(rpmb_test_call_log(),
               "open\ncp_write 10 4\ncp_read 10 4\ncp_read 10 4\nwrite 18 4\ncp_write 20 1\n"
               "write 18 4\ncp_write 20 1\ncp_write 21 1\n");
}

// Status 1 needs the boot loader's agreement through the monitor; a monitor
// that does not confirm it leaves the status unknown.
TEST_F(RpmbTest, KeyStatusOneNeedsTheBootLoadersAgreement) {
  ASSERT_EQ(rpmb_open(), 0);
  rpmb_test_set_boot_view(RPMB_TEST_BOOT_ASK_MONITOR);
  const int cases[][2] = {{0, 0}, {1, 3}, {2, 2}, {3, 3}};
  for (const auto &c : cases) {
    rpmb_test_set_key_status(c[0]);
    EXPECT_EQ(rpmb_get_key_status(), c[1]) << c[0];
  }
}

// A device that answers "no key" (which needs no MAC) gets the device key
// only when the boot loader found the key not programmed too; otherwise the
// open fails with -ENOKEY and the device is left as it was, and a later open
// with the agreement keys it.
TEST_F(RpmbTest, ABlankDeviceIsKeyedOnlyWithTheBootLoadersAgreement) {
  struct Case {
    const char *what;
    int view;
    int open;
  } const cases[] = {
      {"the boot loader found a key", RPMB_TEST_BOOT_KEYED, -ENOKEY},
      {"no monitor to ask", RPMB_TEST_BOOT_ASK_MONITOR, -ENOKEY},
      {"the boot loader found no key", RPMB_TEST_BOOT_NO_KEY, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_controls();
    std::system(("rm -rf '" + device_ + "'").c_str());
    rpmb_test_set_boot_view(c.view);
    EXPECT_EQ(rpmb_open(), c.open);
    const std::string programs = shell("grep -c '^program' '" + device_ + "/rpmb.log'");
    const std::string key = hex(file_bytes(device_ + "/rpmb.state", 8, 32));
    std::vector<uint8_t> buf(kBlock);
    if (c.open != 0) {
      EXPECT_EQ(programs, "0");
      EXPECT_EQ(key, "") << "the device holds a key";
      EXPECT_EQ(rpmb_cp_write_blocks(3, buf.data(), kBlock), -ENODEV) << "no connection";
      rpmb_test_set_boot_view(RPMB_TEST_BOOT_NO_KEY);
      ASSERT_EQ(rpmb_open(), 0);
    } else {
      EXPECT_EQ(programs, "1");
    }
    EXPECT_EQ(hex(file_bytes(device_ + "/rpmb.state", 8, 32)), kKeyHex);
    EXPECT_EQ(rpmb_cp_write_blocks(3, buf.data(), kBlock), 0);
    rpmb_close();
  }
}

// Each call of a child is one process's turn: open, check every block the
// turns before wrote, add its own, close.
int child_turn(uint32_t turn) {
  if (rpmb_open() != 0) return 2;
  std::vector<uint8_t> buf(kBlock);
  for (uint32_t t = 0; t < turn; ++t) {
    if (rpmb_cp_read_blocks(500 + t, buf.data(), kBlock) != 0) return 3;
    if (buf != pattern(kBlock, static_cast<uint8_t>(t))) return 4;
  }
  auto mine = pattern(kBlock, static_cast<uint8_t>(turn));
  if (rpmb_cp_write_blocks(500 + turn, mine.data(), kBlock) != 0) return 5;
  rpmb_close();
  return 0;
}

// A child ends itself after 60 s, so every wait for one is bounded.
int run_child(int (*body)(uint32_t), uint32_t arg) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    _exit(body(arg));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(RpmbTest, ProcessesWritingInTurnSeeAllData) {
  for (uint32_t turn = 0; turn < 6; ++turn) ASSERT_EQ(run_child(child_turn, turn), 0) << turn;
  ASSERT_EQ(rpmb_open(), 0);
  std::vector<uint8_t> buf(6 * kBlock);
  ASSERT_EQ(rpmb_cp_read_blocks(500, buf.data(), 6 * kBlock), 0);
  for (uint32_t t = 0; t < 6; ++t)
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + t * kBlock, buf.begin() + (t + 1) * kBlock),
              pattern(kBlock, static_cast<uint8_t>(t)));
}

// Two processes at once, one call each per open: the device takes each
// command whole, and a writer whose counter another one used up reads it
// again.
int child_burst(uint32_t who) {
  for (uint32_t i = 0; i < 20; ++i) {
    if (rpmb_open() != 0) return 2;
    auto data = pattern(kBlock, static_cast<uint8_t>(who * 20 + i));
    if (rpmb_cp_write_blocks(600 + who * 20 + i, data.data(), kBlock) != 0) return 3;
    rpmb_close();
  }
  return 0;
}

TEST_F(RpmbTest, TwoProcessesWritingAtOnceSeeAllData) {
  ASSERT_EQ(rpmb_open(), 0);  // keys the device first
  rpmb_close();
  pid_t pids[2];
  for (uint32_t who = 0; who < 2; ++who) {
    pids[who] = fork();
    if (pids[who] == 0) {
      alarm(60);
      _exit(child_burst(who));
    }
    ASSERT_GT(pids[who], 0);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(rpmb_open(), 0);
  std::vector<uint8_t> buf(kBlock);
  for (uint32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(rpmb_cp_read_blocks(600 + i, buf.data(), kBlock), 0) << i;
    EXPECT_EQ(buf, pattern(kBlock, static_cast<uint8_t>(i))) << i;
  }
}

}  // namespace

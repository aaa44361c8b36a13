// The RPMB stand-in against a real backing file: enciphered blocks checked
// with the openssl CLI, tampering of the stored bytes, the test controls,
// and processes that share the file.
#include <fcntl.h>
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

#include "qv_rpmb.h"
#include "qv_rpmb_test.h"

namespace {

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

void put_file_bytes(const std::string &path, off_t at, const std::vector<uint8_t> &bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class RpmbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rpmb_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/rpmb.img";
    setenv("QV_RPMB_FILE", path_.c_str(), 1);
    setenv("QV_RPMB_KEY", kKeyHex, 1);
    unsetenv("QV_RPMB_CIPHER");
    rpmb_close();
    rpmb_test_reset();
  }
  void TearDown() override {
    rpmb_close();
    rpmb_test_reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_, path_;
};

TEST_F(RpmbTest, FreshFileIsZeroFilledAndSizedForTheDevice) {
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(rpmb_get_block_space_limit(), 256);
  EXPECT_EQ(rpmb_get_block_count(), 1024);
  std::vector<uint8_t> plain(2 * kBlock, 0xAA), cp(2 * kBlock, 0xAA);
  EXPECT_EQ(rpmb_read_blocks(1022, plain.data(), 2 * kBlock), 0);
  EXPECT_EQ(rpmb_cp_read_blocks(1022, cp.data(), 2 * kBlock), 0);
  EXPECT_EQ(plain, std::vector<uint8_t>(2 * kBlock, 0));
  EXPECT_EQ(cp, std::vector<uint8_t>(2 * kBlock, 0));
  EXPECT_EQ(file_bytes(path_, 0, 1 << 20).size(), 1024u * kBlock);
}

TEST_F(RpmbTest, PlainCallsMoveBytesUnchanged) {
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(3 * kBlock, 1);
  ASSERT_EQ(rpmb_write_blocks(10, data.data(), 3 * kBlock), 0);
  EXPECT_EQ(file_bytes(path_, 10 * kBlock, 3 * kBlock), data);
  std::vector<uint8_t> back(3 * kBlock);
  ASSERT_EQ(rpmb_read_blocks(10, back.data(), 3 * kBlock), 0);
  EXPECT_EQ(back, data);
}

// The stored block deciphers with openssl's AES-256-CTR under the key of the
// setting, the block number in the counter.
TEST_F(RpmbTest, EncipheredBlocksMatchOpensslAndReadBack) {
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(2 * kBlock, 2);
  ASSERT_EQ(rpmb_cp_write_blocks(300, data.data(), 2 * kBlock), 0);
  std::vector<uint8_t> back(2 * kBlock);
  ASSERT_EQ(rpmb_cp_read_blocks(300, back.data(), 2 * kBlock), 0);
  EXPECT_EQ(back, data);

  const uint32_t block = 301;
  auto stored = file_bytes(path_, off_t{block} * kBlock, kBlock);
  EXPECT_NE(stored, std::vector<uint8_t>(data.begin() + kBlock, data.end()));
  const std::string in = dir_ + "/block.bin", out = dir_ + "/plain.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(stored.data()), kBlock);
  char iv[33];
  std::snprintf(iv, sizeof iv, "%08x%08x%016x", 0u, block, 0u);
  const std::string cmd = "openssl enc -d -aes-256-ctr -K " + std::string(kKeyHex) + " -iv " + iv +
                          " -in " + in + " -out " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(file_bytes(out, 0, kBlock), std::vector<uint8_t>(data.begin() + kBlock, data.end()));
}

TEST_F(RpmbTest, IdentityCipherStoresPlaintextForLayoutChecks) {
  setenv("QV_RPMB_CIPHER", "identity", 1);
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(kBlock, 3);
  ASSERT_EQ(rpmb_cp_write_blocks(188, data.data(), kBlock), 0);
  EXPECT_EQ(file_bytes(path_, 188 * kBlock, kBlock), data);
}

// Each change of the stored bytes must fail the enciphered read of the
// changed blocks; the caller gets no data.
TEST_F(RpmbTest, TamperedBlocksFailTheEncipheredRead) {
  struct Case {
    const char *what;
    void (*tamper)(const std::string &path);
  };
  const Case cases[] = {
      {"flipped ciphertext byte", [](const std::string &) { ASSERT_EQ(rpmb_test_corrupt_block(41), 0); }},
      {"last ciphertext bit of the block flipped in the file",
       [](const std::string &path) {
         auto last = file_bytes(path, 42 * kBlock - 1, 1);
         ASSERT_EQ(last.size(), 1u);
         last[0] ^= 0x01;
         put_file_bytes(path, 42 * kBlock - 1, last);
       }},
      {"blocks 40 and 41 swapped with their tags",
       [](const std::string &path) {
         auto a = file_bytes(path, 40 * kBlock, 2 * kBlock);
         std::vector<uint8_t> swapped(a.begin() + kBlock, a.end());
         swapped.insert(swapped.end(), a.begin(), a.begin() + kBlock);
         put_file_bytes(path, 40 * kBlock, swapped);
         auto t = file_bytes(path + ".tag", 40 * 32, 64);
         std::vector<uint8_t> tswapped(t.begin() + 32, t.end());
         tswapped.insert(tswapped.end(), t.begin(), t.begin() + 32);
         put_file_bytes(path + ".tag", 40 * 32, tswapped);
       }},
      {"plain write over an enciphered block",
       [](const std::string &) {
         auto junk = pattern(kBlock, 9);
         ASSERT_EQ(rpmb_write_blocks(41, junk.data(), kBlock), 0);
       }},
      {"plain write of zeros over an enciphered block",
       [](const std::string &) {
         std::vector<uint8_t> zeros(kBlock, 0);
         ASSERT_EQ(rpmb_write_blocks(41, zeros.data(), kBlock), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(rpmb_open(), 0);
    auto data = pattern(2 * kBlock, 4);
    ASSERT_EQ(rpmb_cp_write_blocks(40, data.data(), 2 * kBlock), 0);
    c.tamper(path_);
    std::vector<uint8_t> back(2 * kBlock, 0x55);
    EXPECT_EQ(rpmb_cp_read_blocks(40, back.data(), 2 * kBlock), -EBADMSG);
    EXPECT_EQ(back, std::vector<uint8_t>(2 * kBlock, 0));
    std::vector<uint8_t> other(kBlock);
    EXPECT_EQ(rpmb_cp_read_blocks(100, other.data(), kBlock), 0);
    rpmb_close();
  }
}

TEST_F(RpmbTest, AnotherKeyCannotReadTheBlocks) {
  ASSERT_EQ(rpmb_open(), 0);
  auto data = pattern(kBlock, 5);
  ASSERT_EQ(rpmb_cp_write_blocks(7, data.data(), kBlock), 0);
  setenv("QV_RPMB_KEY", "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1);
  std::vector<uint8_t> back(kBlock);
  EXPECT_EQ(rpmb_cp_read_blocks(7, back.data(), kBlock), -EBADMSG);
}

TEST_F(RpmbTest, MalformedKeySettingFailsTheOpen) {
  for (const char *key : {"00", "zz0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}) {
    setenv("QV_RPMB_KEY", key, 1);
    EXPECT_EQ(rpmb_open(), -EINVAL) << key;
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
  rpmb_test_set_geometry(512, 799);
  ASSERT_EQ(rpmb_open(), 0);
  EXPECT_EQ(rpmb_get_block_space_limit(), 512);
  EXPECT_EQ(rpmb_get_block_count(), 799);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(rpmb_read_blocks(0, buf.data(), 256), -EINVAL);
  EXPECT_EQ(rpmb_cp_write_blocks(798, buf.data(), 512), 0);
  EXPECT_EQ(rpmb_cp_read_blocks(798, buf.data(), 512), 0);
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
  const int cases[][2] = {{0, 0}, {1, 3}, {2, 2}, {3, 3}};
  for (const auto &c : cases) {
    rpmb_test_set_key_status(c[0]);
    EXPECT_EQ(rpmb_get_key_status(), c[1]) << c[0];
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

// Two processes at once, one call each per open: the file lock keeps every
// block and tag whole.
int child_burst(uint32_t who) {
  for (uint32_t i = 0; i < 40; ++i) {
    if (rpmb_open() != 0) return 2;
    auto data = pattern(kBlock, static_cast<uint8_t>(who * 40 + i));
    if (rpmb_cp_write_blocks(600 + who * 40 + i, data.data(), kBlock) != 0) return 3;
    rpmb_close();
  }
  return 0;
}

TEST_F(RpmbTest, TwoProcessesWritingAtOnceSeeAllData) {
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
  for (uint32_t i = 0; i < 80; ++i) {
    ASSERT_EQ(rpmb_cp_read_blocks(600 + i, buf.data(), kBlock), 0) << i;
    EXPECT_EQ(buf, pattern(kBlock, static_cast<uint8_t>(i))) << i;
  }
}

}  // namespace

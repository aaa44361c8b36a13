// lib_sst_client against a peer task answering as the storage server does,
// over real gates: sessions, the shared buffer, block transfers with their
// retries, and the server's queries. The test process is the client task;
// its capability table names the partition gates as a TA's would.
#include <gtest/gtest.h>
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <signal.h>
#include <sst_client.h>
#include <sst_request.h>
#include <sst_l2_cmd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tvm_object.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sst_peer_protocol.h"

namespace {

using L4Re::Host::Task_process;

constexpr size_t kParts = sizeof sst_peer::kPartitions / sizeof sst_peer::kPartitions[0];
constexpr size_t kGates = kParts + 1;  // and sst_dyn_creat

// mkdtemp writes the generated name over the X's, so dir has to be a writable array. An empty
// result means the directory could not be made.
std::string make_root() {
  char dir[] = "/tmp/sst_client_test.XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

// Gives each test its own peer process, gates and directory. The gates must be in the task's table
// before start, and the client's environment is pointed at the same gates, so both sides find them
// by name. The library's globals outlive a test and are reset here.
class SstClientTest : public ::testing::Test {
 protected:
  SstClientTest() {
#ifdef SST_TEST_EMULATOR
    setenv("L4RE_EXEC_WRAPPER", SST_TEST_EMULATOR, 1);
#endif
    for (size_t i = 0; i < kGates; ++i) {
      char const *name = i < kParts ? sst_peer::kPartitions[i].name : "sst_dyn_creat";
      l4_cap_idx_t g = l4re_util_cap_alloc();
      EXPECT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)), 0);
      EXPECT_EQ(task_.add_named_cap(name, g, L4_CAP_FPAGE_RWSD), 0);
      // The name field starts as zeros and the copy below is cut to its size, so a shorter name
      // ends in a zero and a longer one cannot overrun it.
      caps_[i] = {g, 0, {}};
      std::memcpy(caps_[i].name, name, std::min(sizeof caps_[i].name, std::strlen(name)));
    }
    // The extra last entry ends the table: l4re_env_get_cap walks the entries until it meets flags
    // of all ones.
    caps_[kGates].flags = ~0UL;
    saved_caps_ = l4re_env()->caps;
    l4re_env()->caps = caps_;
    EXPECT_EQ(task_.start(SST_TEST_PEER, {"sst_peer", root_}), 0);
    // An earlier test in the same process may have left records behind:
    // FullSessionTableRefusesAndFreesThePartition leaves the table marked full, and
    // ADeadServerFailsWithEio leaves the file connection open, which sst_l2_init_lib ends.
    std::memset(sst_req, 0, sizeof sst_req);
    sst_req_count = 0;
    sst_l2_init_lib();
  }
  ~SstClientTest() override {
    // The peer is killed and waited for before its directory is removed, so it cannot create files
    // there during the removal.
    task_.kill(SIGKILL);
    Task_process::Exit how;
    task_.wait(-1, &how);
    // caps_ is a member and disappears with the fixture, so the environment must not keep pointing
    // at it.
    l4re_env()->caps = saved_caps_;
    std::filesystem::remove_all(root_);
  }

  // Opens the named partition with its shared buffer mapped.
  void open_mapped(char const *name, unsigned long *dev, unsigned long *s) {
    // A failed ASSERT leaves this helper but not the test that called it, which then goes on with
    // whatever dev and s hold.
    ASSERT_EQ(Sst_Open(name, dev, s), 0);
    sst_cap_space space{{0, 0, 0}, 1};
    ASSERT_EQ(Sst_Open_Current_Cap_Space(*s, &space), 0);
  }

  std::string root_ = make_root();
  Task_process task_;
  l4re_env_cap_entry_t caps_[kGates + 1] = {};
  l4re_env_cap_entry_t *saved_caps_ = nullptr;
};

// Needs no peer, as messages are packed but not sent. The length byte counts opcode, level and
// payload: request 6 has 12 payload bytes, so it is 14, or 0x0E. Its size field 0x2C, 1, 0, 0 is
// 300 with the low byte first.
TEST(SstRequestWire, RequestsTravelAsDocumented) {
  struct Case {
    char const *what;
    uint8_t caps, opcode, level;
    std::vector<uint8_t> payload, wire;
  } const cases[] = {
      {"request 1", 0, SST_OP_GET_INFO, SST_LEVEL_L1, {}, {0x00, 0x02, 0x01, 0x80}},
      {"request 33 for 32 bytes", 0, SST_OP_GET_HUK, SST_LEVEL_L2, {0x20}, {0x00, 0x03, 0x21, 0x40, 0x20}},
      {"request 2 taking the buffer", 1, SST_OP_OPEN_CAP_SPACE, SST_LEVEL_L1, {}, {0x01, 0, 0, 0, 0, 0x02, 0x02, 0x80}},
      {"request 6", 0, SST_OP_L1_WRITE, SST_LEVEL_L1, {5, 0, 0, 0, 0x2C, 1, 0, 0, 3, 0, 0, 0},
       {0x00, 0x0E, 0x06, 0x80, 5, 0, 0, 0, 0x2C, 1, 0, 0, 3, 0, 0, 0}},
  };
  for (auto const &c : cases) {
    dev_msg m;
    ASSERT_EQ(sst_encode_request(&m, c.caps, c.opcode, c.level, c.payload.data(), c.payload.size()), 0) << c.what;
    dev_pck p;
    ASSERT_EQ(assemble_dev_msg(m, &p), 0);
    // Compares as many bytes as the expected message has; what follows in the pack is not looked
    // at.
    EXPECT_EQ(std::vector<uint8_t>(p.b, p.b + c.wire.size()), c.wire) << c.what;
  }
  dev_msg m;
  std::vector<uint8_t> big(197);
  EXPECT_EQ(sst_encode_request(&m, 0, SST_OP_GET_INFO, SST_LEVEL_L1, big.data(), big.size()), -22);
}

// Sends a hand-written request and compares raw reply bytes, leaving out sst_encode_request and
// sst_decode_reply. A mistake made alike in both of them and in their callers would still show
// here.
TEST_F(SstClientTest, InformationReplyMatchesTheDocumentedBytes) {
  unsigned long dev = 0, s = 0;
  ASSERT_EQ(Sst_Open("sst_l1_client", &dev, &s), 0);
  dev_pck p{};
  uint8_t const req[] = {0x00, 0x02, 0x01, 0x80};
  std::memcpy(p.b, req, sizeof req);
  ASSERT_EQ(tvm_op_dev(s, &p, 0), 0);
  // tvm_op_dev rewrites the header; the data is the server's.
  std::vector<uint8_t> const want = {0x13, 0x01, 0, 0, 0, 0, 0x80, 0x00, 0x20, 0, 0, 0x05, 32, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(p.b + 1, p.b + 1 + want.size()), want);
  EXPECT_EQ(Sst_Close(dev, s), 0);
}

TEST_F(SstClientTest, SessionsOpenOnceAndClose) {
  unsigned long dev = 0, s = 0, dev2 = 0, s2 = 0;
  // The name is in no table entry, so opening ends before a session exists and nothing is
  // recorded.
  EXPECT_EQ(Sst_Open("no_such_gate", &dev, &s), -1);
  ASSERT_EQ(Sst_Open("sst_l1_client", &dev, &s), 0);
  EXPECT_EQ(sst_req_count, 1);
  EXPECT_EQ(std::string(sst_req[0].name), "sst_l1_client");
  // A second session on the busy partition is refused; the first works.
  EXPECT_EQ(Sst_Open("sst_l1_client", &dev2, &s2), -1);
  // The refusal comes from tvm_open_dev, before Sst_Open reaches the table, so the count stays at
  // 1.
  EXPECT_EQ(sst_req_count, 1);
  sst_cap_space_info info{};
  EXPECT_EQ(Sst_Get_Current_Cap_Space_Info(s, &info), 0);
  EXPECT_EQ(Sst_Get_Current_Cap_Space_Info(s, nullptr), -22);
  // A second mapping replaces the first; a session without a record keeps
  // no mapping.
  sst_cap_space space{{0, 0, 0}, 1};
  ASSERT_EQ(Sst_Open_Current_Cap_Space(s, &space), 0);
  unsigned long first = sst_req[0].addr;
  ASSERT_EQ(Sst_Open_Current_Cap_Space(s, &space), 0);
  EXPECT_NE(sst_req[0].addr, 0u);
  // The second buffer is mapped before the first is released. Both exist for a moment, which is
  // why the address has to change.
  EXPECT_NE(sst_req[0].addr, first);
  // The request itself fails on this number, and the code of the failing step reaches the caller
  // unchanged.
  EXPECT_EQ(Sst_Open_Current_Cap_Space(s + 0x1000, &space), -342) << "not a session";
  // Clearing in_use imitates a session that Sst_Open did not record: the request succeeds, but the
  // new mapping is dropped for want of a record. The flag is set again so that Sst_Close finds the
  // buffer still mapped and counts down to 0.
  sst_req[0].in_use = 0;
  EXPECT_EQ(Sst_Open_Current_Cap_Space(s, &space), -22);
  sst_req[0].in_use = 1;
  EXPECT_EQ(Sst_Close(dev, s), 0);
  EXPECT_EQ(sst_req_count, 0);
  // The partition is free again.
  ASSERT_EQ(Sst_Open("sst_l1_client", &dev, &s), 0);
  EXPECT_EQ(Sst_Close(dev, s), 0);
}

TEST_F(SstClientTest, FullSessionTableRefusesAndFreesThePartition) {
  // Marks the slots as used without opening sessions. The session is therefore opened at the
  // server before the table turns out to be full, which is the path that has to close it again.
  for (sst_req_entry &e : sst_req) e.in_use = 1;
  sst_req_count = SST_REQ_MAX;
  unsigned long dev = 0, s = 0;
  EXPECT_EQ(Sst_Open("sst_l1_client", &dev, &s), -28);
  sst_req[7].in_use = 0;
  --sst_req_count;
  // The refused open did not leave the partition's session open.
  ASSERT_EQ(Sst_Open("sst_l1_client", &dev, &s), 0);
  // Slot 7 is the one free slot, and the search takes the first free one it meets.
  EXPECT_EQ(sst_req[7].session, s);
  EXPECT_EQ(Sst_Close(dev, s), 0);
}

// The limit is 256 times the reported block count, so 2 gives 512 and 16 gives 4096, while a
// report of 0 still allows one block of 256.
TEST_F(SstClientTest, GeometrySetsTheTransferLimit) {
  struct Case {
    char const *name;
    uint32_t reported, limit;
  } const cases[] = {
      {"sst_l1_client", 2, 512},
      {"rpmb_wide", 16, 4096},
      {"rpmb_zero", 0, 256},
  };
  for (auto const &c : cases) {
    unsigned long dev = 0, s = 0;
    ASSERT_EQ(Sst_Open(c.name, &dev, &s), 0) << c.name;
    sst_cap_space_info info{};
    // A marker in a field the call does not fill: it must come back unchanged, so the structure
    // may not be cleared or overwritten as a whole.
    info.reserved[0] = 0xDEADBEEF;
    ASSERT_EQ(Sst_Get_Current_Cap_Space_Info(s, &info), 0) << c.name;
    EXPECT_EQ(info.level, SST_LEVEL_L1) << c.name;
    EXPECT_EQ(info.size, 32u * 256) << c.name;
    EXPECT_EQ(info.access, SST_ACCESS_RW) << c.name;
    EXPECT_EQ(info.blocks, 32u) << c.name;
    EXPECT_EQ(info.reserved[0], 0xDEADBEEF) << c.name;
    EXPECT_EQ(info.max_wr_blocks, c.reported) << c.name;
    // The limit is one global, so it is checked right after the query that set it and before the
    // next partition replaces it.
    EXPECT_EQ(RPMB_MAX_PAGE_SIZE, c.limit) << c.name;
    EXPECT_EQ(Sst_Close(dev, s), 0);
  }
}

TEST_F(SstClientTest, BlocksTravelThroughTheSharedBuffer) {
  unsigned long dev = 0, s = 0;
  open_mapped("rpmb_wide", &dev, &s);
  sst_cap_space_info info{};
  // Raises the limit to this partition's 4096. Without the query the limit left by an earlier
  // call, or the initial 512, would apply and the 4096-byte transfers below would be refused.
  ASSERT_EQ(Sst_Get_Current_Cap_Space_Info(s, &info), 0);
  std::vector<uint8_t> data(4096), back(4096);
  // back starts as zeros, so a read that reported success without copying would fail the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
  // 300 is deliberately no multiple of 256: one whole block and 44 bytes of the next have to make
  // the trip.
  ASSERT_EQ(sst_l1_write(s, 3, data.data(), 300, SST_CRYPTO_PLAIN), 0);
  ASSERT_EQ(sst_l1_read(s, 3, back.data(), 300, SST_CRYPTO_PLAIN), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 300, back.begin()));
  // The largest transfer allowed: 4096 bytes are 16 blocks, so 10 to 25 are used of the
  // partition's 32.
  EXPECT_EQ(sst_l1_write(s, 10, data.data(), RPMB_MAX_PAGE_SIZE, SST_CRYPTO_TEE_KEY), 0);
  EXPECT_EQ(sst_l1_read(s, 10, back.data(), RPMB_MAX_PAGE_SIZE, SST_CRYPTO_TEE_KEY), 0);
  EXPECT_EQ(data, back);

  // Each row breaks one rule of the argument check and is valid otherwise. With the limit at 4096
  // the oversized row asks for 4097 bytes.
  struct Bad {
    char const *what;
    void *data;
    uint32_t size, crypto;
  } const bad[] = {
      {"null data", nullptr, 256, 1},
      {"size 0", data.data(), 0, 1},
      {"one byte past the limit", data.data(), RPMB_MAX_PAGE_SIZE + 1, 1},
      {"crypto type 0", data.data(), 256, 0},
      {"crypto type 4", data.data(), 256, 4},
  };
  for (auto const &b : bad) {
    EXPECT_EQ(sst_l1_write(s, 0, b.data, b.size, b.crypto), -22) << b.what;
    EXPECT_EQ(sst_l1_read(s, 0, b.data, b.size, b.crypto), -22) << b.what;
  }
  EXPECT_EQ(Sst_Close(dev, s), 0);
}

// scripted(code, n) yields a block number whose first n requests the peer fails with that code.
// With n = 11 the twelfth attempt succeeds; with n = 12 the attempts run out and the last status
// is returned.
TEST_F(SstClientTest, FailedTransfersAreRetriedTwelveTimes) {
  unsigned long dev = 0, s = 0;
  open_mapped("sst_l1_client", &dev, &s);
  // 256 bytes is the smallest limit the library sets, so these transfers pass the size check
  // without querying the partition first.
  uint8_t buf[256] = {};
  // The peer counts failures by block. The refused reads use n = 2 where the writes used n = 1,
  // which gives them blocks of their own whose failures the writes have not used up.
  struct Case {
    char const *what;
    bool write;
    uint32_t block;
    int expect;
  } const cases[] = {
      {"write succeeds on the 12th attempt", true, sst_peer::scripted(3, 11), 0},
      {"write fails 12 times", true, sst_peer::scripted(3, 12), 3},
      {"write: key not programmed is not retried", true, sst_peer::scripted(7, 1), 7},
      {"read succeeds on the 12th attempt", false, sst_peer::scripted(6, 11), 0},
      {"read retries key not programmed", false, sst_peer::scripted(7, 11), 0},
      {"read fails 12 times", false, sst_peer::scripted(7, 12), 7},
      {"block beyond the partition", false, 4000, -13},
      // Refusals that cannot change end at once: a retry would succeed here.
      {"write refused -22", true, sst_peer::scripted(0xA, 1), -22},
      {"write refused -13", true, sst_peer::scripted(0xB, 1), -13},
      {"write refused -6", true, sst_peer::scripted(0xC, 1), -6},
      {"write refused -2", true, sst_peer::scripted(0xD, 1), -2},
      {"read refused -22", false, sst_peer::scripted(0xA, 2), -22},
      {"read refused -13", false, sst_peer::scripted(0xB, 2), -13},
      {"read refused -6", false, sst_peer::scripted(0xC, 2), -6},
      {"read refused -2", false, sst_peer::scripted(0xD, 2), -2},
  };
  for (auto const &c : cases) {
    int r = c.write ? sst_l1_write(s, c.block, buf, 256, 1) : sst_l1_read(s, c.block, buf, 256, 1);
    EXPECT_EQ(r, c.expect) << c.what;
  }
  // The write that met status 7 made one attempt: the block's next request
  // is past its one scripted failure.
  EXPECT_EQ(sst_l1_read(s, sst_peer::scripted(7, 1), buf, 256, 1), 0);
  EXPECT_EQ(Sst_Close(dev, s), 0);
}

TEST_F(SstClientTest, QueriesReadTheServersAnswers) {
  unsigned long dev = 0, s = 0;
  ASSERT_EQ(Sst_Open("sst_client", &dev, &s), 0);
  char path[64];
  // With no zero in the buffer beforehand, the string comparison below depends on the library
  // ending the path itself.
  std::memset(path, 'x', sizeof path);
  ASSERT_EQ(sst_l2_vfs_get_root_path(s, path, sizeof path), 0);
  EXPECT_STREQ(path, sst_peer::kRootPath);
  // The length given equals the number of characters in the path, one byte short of what the
  // terminator needs.
  EXPECT_EQ(sst_l2_vfs_get_root_path(s, path, sizeof sst_peer::kRootPath - 1), -22) << "no room for the zero";

  uint8_t key[64], rot[96];
  ASSERT_EQ(sst_get_huk(s, key, 32), 0);
  for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(key[i], sst_peer::key_byte(i));
  ASSERT_EQ(sst_get_km4_rotinfo(s, rot, 96), 0);
  for (unsigned i = 0; i < 96; ++i) EXPECT_EQ(rot[i], sst_peer::rot_byte(i));
  // A starting value other than the expected 1, so the check shows that the flag was really
  // written.
  uint8_t flag = 0xEE;
  EXPECT_EQ(sst_get_rpmb_vir_flag(s, &flag), 0);
  EXPECT_EQ(flag, 1);

  // The calls run while the array is built, in the order of the rows; the loop afterwards compares
  // stored results. Asking for 65 bytes does not overrun the 64-byte key, because the server's
  // refusal returns before anything is copied.
  struct Case {
    char const *what;
    int got, expect;
  } const cases[] = {
      {"key longer than 64: the server's -2", sst_get_huk(s, key, 65), -2},
      {"key into a null buffer", sst_get_huk(s, nullptr, 32), -22},
      {"key of length 0", sst_get_huk(s, key, 0), -22},
      {"root-of-trust record of 48", sst_get_rotinfo(s, rot, 48), 0},
      {"root-of-trust record of 49: the server's -1", sst_get_rotinfo(s, rot, 49), -1},
      {"keymaster record of 95", sst_get_km4_rotinfo(s, rot, 95), -22},
      {"null flag", sst_get_rpmb_vir_flag(s, nullptr), -22},
      {"null path", sst_l2_vfs_get_root_path(s, nullptr, 8), -22},
      {"set key", sst_rpmb_set_key(s), 0},
      {"key status", sst_rpmb_get_key_status(s), sst_peer::kKeyStatus},
      {"cleaning system blocks: not served", sst_rpmb_system_blocks_data(s), SST_E_NO_REPLY},
  };
  for (auto const &c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
  EXPECT_EQ(Sst_Close(dev, s), 0);
}

// A file that cannot be opened gives an empty vector, which fails the comparison against written
// data.
std::vector<uint8_t> file_bytes(std::string const &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST_F(SstClientTest, FilesRoundTripInChunks) {
  // Two full chunks and 7 bytes, so the longest case ends in a short third chunk. back has 100
  // bytes more, which lets a read ask beyond the end of the file.
  std::vector<uint8_t> data(2 * SST_L2_MAX_IO + 7), back(data.size() + 100);
  // The i >> 9 term shifts the pattern every 512 bytes, so chunks stored in the wrong order or
  // twice would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + (i >> 9));
  int fd = sst_l2_fopen("a.bin", 0x42, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sst_req_count, 1) << "the open file holds the connection";
  struct Case {
    char const *what;
    uint32_t count;
  } const cases[] = {{"one byte past a chunk", SST_L2_MAX_IO + 1}, {"two whole chunks", 2 * SST_L2_MAX_IO},
                     {"three chunks", uint32_t(data.size())}};
  for (auto const &c : cases) {
    // The seek comes first because truncating does not move the file position: the next write
    // would otherwise start at the old end and leave a gap before it.
    ASSERT_EQ(sst_l2_lseek(fd, 0, 0), 0) << c.what;
    ASSERT_EQ(sst_l2_truncate(fd, 0), 0) << c.what;
    EXPECT_EQ(sst_l2_write(fd, data.data(), c.count), int(c.count)) << c.what;
    EXPECT_EQ(sst_l2_tell(fd), int(c.count)) << c.what;
    EXPECT_EQ(sst_l2_size(fd), int(c.count)) << c.what;
    // Read asks for more than there is: stops after the short chunk.
    ASSERT_EQ(sst_l2_lseek(fd, 0, 0), 0) << c.what;
    // With exactly two chunks in the file, the third request asks for 107 bytes and gets 0. That
    // counts as a short chunk and ends the loop with the total so far.
    EXPECT_EQ(sst_l2_read(fd, back.data(), uint32_t(back.size())), int(c.count)) << c.what;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.count, back.begin())) << c.what;
    // What the server's file system holds.
    EXPECT_EQ(file_bytes(root_ + "/a.bin"), std::vector<uint8_t>(data.begin(), data.begin() + c.count)) << c.what;
  }
  // A count of 0 returns before the shared buffer is looked up, so no request is sent.
  EXPECT_EQ(sst_l2_write(fd, data.data(), 0), 0);
  EXPECT_EQ(sst_l2_read(fd, nullptr, 1), -1);
  EXPECT_EQ(sst_l2_getflag(fd), 2) << "read-write";
  // A failed close keeps the connection; the file's own close releases it.
  EXPECT_EQ(sst_l2_close(fd + 100), -1);
  EXPECT_EQ(sst_l2_get_error(), 9);
  EXPECT_EQ(sst_req_count, 1);
  EXPECT_EQ(sst_l2_close(fd), 0);
  EXPECT_EQ(sst_req_count, 0);
}

// Once the server is gone, file calls fail with EIO: a read is no end of
// file and a write no write of nothing.
TEST_F(SstClientTest, ADeadServerFailsWithEio) {
  // The file is opened and filled first, so the read below would have 16 bytes to return if the
  // server were still there.
  int fd = sst_l2_fopen("dead.bin", 0x42, 0600);
  ASSERT_GE(fd, 0);
  uint8_t buf[16] = {1, 2, 3};
  ASSERT_EQ(sst_l2_write(fd, buf, sizeof buf), int(sizeof buf));
  ASSERT_EQ(sst_l2_lseek(fd, 0, 0), 0);
  // Waiting for the exit makes sure the peer is really gone before the first call.
  task_.kill(SIGKILL);
  Task_process::Exit how;
  task_.wait(-1, &how);
  // The open row gets past l2_init because the file opened above still holds the connection: that
  // only adds a reference. The send then fails, and the added reference is given back.
  struct Case {
    char const *what;
    std::function<int()> call;
  } const cases[] = {
      {"read", [&] { return sst_l2_read(fd, buf, sizeof buf); }},
      {"write", [&] { return sst_l2_write(fd, buf, sizeof buf); }},
      {"size", [&] { return sst_l2_size(fd); }},
      {"open", [] { return sst_l2_fopen("other.bin", 0x42, 0600); }},
  };
  for (auto const &c : cases) {
    // Cleared before each call, so an EIO left by the previous row cannot satisfy this one.
    sst_l2_clr_error();
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(sst_l2_get_error(), EIO) << c.what;
  }
}

// A server claiming more bytes than asked for cannot make the client copy
// past the caller's buffer.
TEST_F(SstClientTest, AReadTakesNoMoreThanAsked) {
  std::vector<uint8_t> const data = {'s', 'e', 'c', 'u', 'r', 'e', ' ', 's', 't', 'o', 'r', 'a', 'g', 'e', '!', '!'};
  int fd = sst_l2_fopen("g.bin", 0x42, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sst_l2_write(fd, data.data(), uint32_t(data.size())), int(data.size()));
  ASSERT_EQ(sst_l2_lseek(fd, 0, 0), 0);
  // Larger than what the peer claims to have read, so an overlong copy would land inside the
  // vector, where it shows as changed 0x11 bytes.
  std::vector<uint8_t> back(sst_peer::kGreedyClaim + 64, 0x11);
  // The client takes the smaller of the claimed and the requested size, so the result is the
  // requested one.
  EXPECT_EQ(sst_l2_read(fd, back.data(), sst_peer::kGreedyRead), int(sst_peer::kGreedyRead));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + sst_peer::kGreedyRead, back.begin()));
  EXPECT_EQ(std::count(back.begin() + sst_peer::kGreedyRead, back.end(), 0x11),
            std::ptrdiff_t(back.size() - sst_peer::kGreedyRead))
      << "bytes past the buffer were written";
  EXPECT_EQ(sst_l2_close(fd), 0);
}

TEST_F(SstClientTest, PathCommandsReportTheServersErrno) {
  // One byte longer than allowed, so the client refuses it with 36 and sends no request.
  std::string const long_name(SST_L2_PATH_MAX + 1, 'n');
  // The rows run in order and build on each other: making the directory again fails because the
  // row before made it, and d is still needed after the loop.
  struct Case {
    char const *what;
    std::function<int()> call;
    int expect, error;
  } const cases[] = {
      {"open a missing file", [] { return sst_l2_fopen("missing", 0, 0); }, -1, ENOENT},
      {"unlink a missing file", [] { return sst_l2_unlink("missing"); }, -1, ENOENT},
      {"rmdir a missing directory", [] { return sst_l2_rmdir("missing"); }, -1, ENOENT},
      {"rename a missing file", [] { return sst_l2_rename("missing", "other"); }, -1, ENOENT},
      {"path past 256 bytes", [&] { return sst_l2_fopen(long_name.c_str(), 0x42, 0600); }, -1, 36},
      {"make a directory", [] { return sst_l2_mkdir("d", 0700); }, 0, 0},
      {"make it again", [] { return sst_l2_mkdir("d", 0700); }, -1, EEXIST},
      {"copy is not served by the peer", [] { return sst_l2_copy("d", "e"); }, -1, ENOSYS},
  };
  for (auto const &c : cases) {
    sst_l2_clr_error();
    EXPECT_EQ(c.call(), c.expect) << c.what;
    EXPECT_EQ(sst_l2_get_error(), c.error) << c.what;
  }
  EXPECT_EQ(sst_req_count, 0) << "path calls give their reference back";
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/d"));
  EXPECT_EQ(sst_l2_fopen(nullptr, 0, 0), -1);
  // A null path gives all ones, while a directory the server cannot open gives 0, so callers have
  // two failure values to tell from a handle.
  EXPECT_EQ(sst_l2_opendir(nullptr), ~uint64_t(0));

  // From here the success paths run. The file is moved and then unlinked before rmdir, which needs
  // an empty directory.
  int fd = sst_l2_fopen("d/x", 0x42, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sst_l2_close(fd), 0);
  EXPECT_EQ(sst_l2_rename("d/x", "d/y"), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/d/y"));
  EXPECT_EQ(sst_l2_unlink("d/y"), 0);
  EXPECT_EQ(sst_l2_rmdir("d"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/d"));

  // The longest accepted answer fills SST_L2_PATH_MAX bytes, and the library puts the zero after
  // it, hence the extra byte.
  char proinfo[SST_L2_PATH_MAX + 1];
  // Returns the length of the path without its zero: the string below has 46 characters.
  ASSERT_EQ(sst_l2_get_proinfo_path(proinfo), 46);
  EXPECT_STREQ(proinfo, "/dev/block/platform/bootdevice/by-name/proinfo");
  EXPECT_EQ(sst_req_count, 0);
}

TEST_F(SstClientTest, DirectoriesHoldTheConnection) {
  sst_l2_clr_error();
  EXPECT_EQ(sst_l2_opendir("nowhere"), 0u);
  EXPECT_EQ(sst_l2_get_error(), ENOENT);
  EXPECT_EQ(sst_req_count, 0);

  ASSERT_EQ(sst_l2_mkdir("d", 0700), 0);
  // Opening and closing creates an empty file. Each close gives its reference back, so the count
  // of 1 checked below comes from the directory alone.
  for (char const *f : {"d/one", "d/two"}) ASSERT_EQ(sst_l2_close(sst_l2_fopen(f, 0x42, 0600)), 0);
  uint64_t h = sst_l2_opendir("d");
  ASSERT_NE(h, 0u);
  // A high word other than 0 shows that the handle is put together from both 32-bit halves of the
  // reply.
  EXPECT_EQ(h >> 32, 0x5Au) << "the handle's high word travels";
  EXPECT_EQ(sst_req_count, 1);
  std::vector<char> entries(8 * SST_L2_DIRENT_SIZE);
  int n = sst_l2_readdir(uint32_t(h), uint32_t(h >> 32), 8, entries.data());
  ASSERT_EQ(n, 4) << ". .. one two";
  std::vector<std::string> names;
  // Each entry takes SST_L2_DIRENT_SIZE bytes and begins with its name as a zero-ended string, so
  // the entry's address serves as the string.
  for (int i = 0; i < n; ++i) names.emplace_back(&entries[i * SST_L2_DIRENT_SIZE]);
  // A directory may be listed in any order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one", "two"}));
  // Only the low half matches. The server has to refuse it, and the failed read leaves the
  // directory's reference for the closedir below.
  EXPECT_EQ(sst_l2_readdir(uint32_t(h), 0, 8, entries.data()), -1) << "wrong high word";
  EXPECT_EQ(sst_l2_closedir(uint32_t(h), uint32_t(h >> 32)), 0);
  EXPECT_EQ(sst_req_count, 0);
}

// Setting the library up again while the file connection is open ends the
// connection: the partition is free for the next open.
TEST_F(SstClientTest, InitialisingAgainClosesTheConnection) {
  // This file is never closed, so its reference still holds the connection when the library is set
  // up again.
  int fd = sst_l2_fopen("held", 0x42, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sst_req_count, 1);
  sst_l2_init_lib();
  EXPECT_EQ(sst_req_count, 0);
  unsigned long dev = 0, s = 0;
  EXPECT_EQ(Sst_Open("sst_client", &dev, &s), 0) << "the old session still holds the partition";
  // The partition takes one session at a time, so this one must end before fopen opens the
  // library's own.
  EXPECT_EQ(Sst_Close(dev, s), 0);
  int again = sst_l2_fopen("held", 0x2, 0);
  EXPECT_GE(again, 0);
  EXPECT_EQ(sst_l2_close(again), 0);
}

TEST_F(SstClientTest, DynamicPartitionsArriveInTheGivenSlots) {
  // An answer is waited for far beyond any slow machine; a stopped server's
  // call ends at a short bound.
  constexpr int kAnswered = 60000, kStopped = 2000;
  struct Case {
    char const *what;
    // time_low chooses the peer's behaviour, as the rows show. Size 1000 is sent as 1024, rounded
    // up to a multiple of 256; size 0 stays 0 and brings a file gate but no RPMB gate.
    uint32_t time_low, size;
    int timeout_ms, expect;
    bool file_gate, rpmb_gate;
  } const cases[] = {
      {"files and RPMB", 0x12345678, 1000, kAnswered, 0, true, true},
      {"files only", 0x12345678, 0, kAnswered, 0, true, false},
      {"refused by the server", 0xBAD, 256, kAnswered, -12, false, false},
      // A stopped server: the call ends at its bound with the time-out.
      {"not answered", 0x5707, 256, kStopped, -2000 - L4_IPC_RETIMEOUT, false, false},
  };
  for (auto const &c : cases) {
    sst_uuid uuid{c.time_low, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Fresh slots in each pass, so a gate received in an earlier row cannot make the lookups below
    // succeed.
    unsigned long file = l4re_util_cap_alloc(), rpmb = l4re_util_cap_alloc();
    EXPECT_EQ(alloc_sst_cap(&uuid, c.size, file, rpmb, c.timeout_ms), c.expect) << c.what;
    // A lookup of 0 means that the slot now holds a gate; after a refusal or a time-out both slots
    // must still be empty.
    EXPECT_EQ(tvm_lookup(file) == 0, c.file_gate) << c.what;
    EXPECT_EQ(tvm_lookup(rpmb) == 0, c.rpmb_gate) << c.what;
    free_sst_cap(&uuid, 30000);
  }
}

}  // namespace

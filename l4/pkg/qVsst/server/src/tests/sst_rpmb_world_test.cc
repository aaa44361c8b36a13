// RPMB blocks through the storage server in real tasks: a client task
// writes and reads through lib_sst_client, qVsst frames the blocks, and the
// normal-world agent's RPMB device emulator (or the virtual-RPMB file)
// keeps them. The emulator's command log and backing file are checked on
// the host afterwards, the blocks deciphered with the openssl tool.
#include <gtest/gtest.h>
#include <nw_gate_world_programs.h>
#include <nw_test_keys.h>
#include <nw_test_run.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned long long kPage = 0x30000000;
constexpr unsigned long long kPageSize = 0x100000;
// "sst_l1_client" starts at block 0x10, "l1_other" at block 0x40.
constexpr unsigned kClientStart = 0x10, kOtherStart = 0x40;
char const kTable[] =
    "sst_client vfs 100 0 0 rw\n"
    "sst_l1_client rpmb 100 1000 28 rw\n"
    "l1_other rpmb 100 4000 10 rw\n"
    "l1_edge rpmb 100 ffff00 2 rw\n";
char const *const kGates[][2] = {{"sst_client", "p_client"}, {"sst_l1_client", "p_l1"}, {"l1_other", "p_other"},
                                    {"l1_edge", "p_edge"}};

using nw_test::shell;

// The bytes the peer writes for a seed.
std::string pattern(long seed, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(uint8_t(seed * 31 + i * 7 + i / 251));
  return s;
}

std::string slurp(std::string const &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

using nw_test::openssl_kdf;

class SstRpmb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize)); }

  void SetUp() override {
#ifdef SST_TEST_EMULATOR
    nw_test::use_emulator(SST_TEST_EMULATOR);
#endif
    char tmpl[] = "/tmp/qvsst_rpmb_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    emmc_ = dir_ + "/emmc";
    fs::create_directories(root_ + "/data/vendor/vsk");
    std::ofstream(dir_ + "/partitions.tbl") << kTable;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs qVsst and one client task with the script; the client's lines.
  std::vector<std::string> run(std::vector<std::string> const &script, std::string const &monitor_args,
                               std::string const &driver_args) {
    nw_test::Gate_world w = nw_test::gate_world_of_this_build(root_, dir_ + "/monitor.record", kPage, kPageSize);
    w.monitor_args = monitor_args;
    w.driver_args = driver_args;
    std::string sst = "task sst " QVSST "\nset sst SST_PARTITION_TABLE=" + dir_ +
                      "/partitions.tbl\ncap sst TZ_msg msg\ncap sst TZ_vfs vfs\ncap sst TZ_sem sem\n"
                      "cap sst memory_client_ns mcns\ncap sst TZ_key key\n";
    std::string cfg, caps;
    for (auto const &g : kGates) {
      cfg += std::string("gate ") + g[1] + "\n";
      sst += std::string("cap sst ") + g[0] + " " + g[1] + " server\n";
      caps += std::string("cap peer ") + g[0] + " " + g[1] + "\n";
    }
    w.phase1 = {sst + "phase 1 sst"};
    std::ofstream s(dir_ + "/peer.script");
    s << "wait_ready\n";
    for (auto const &l : script) s << l << "\n";
    s.close();
    cfg += w.config() + "task peer " SST_PEER " " + dir_ + "/peer.script " + dir_ + "/peer.out\n" + caps +
           "cap peer nw_control ctl\n";
    auto services = nw_test::Gate_world::services();
    services.push_back("sst");
    std::string err;
    auto st = nw_test::run_clients(cfg, {"peer"}, services, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(st, std::vector<int>{0});
    std::ifstream f(dir_ + "/peer.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    EXPECT_TRUE(!lines.empty() && lines[0] == "0") << "the peer did not see the TEE up";
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  // Runs "OPERATION => WANTED" steps; the client's lines.
  std::vector<std::string> expect_script(std::vector<std::pair<std::string, std::string>> const &steps,
                                         std::string const &monitor_args, std::string const &driver_args) {
    std::vector<std::string> script;
    for (auto const &s : steps) script.push_back(s.first);
    auto out = run(script, monitor_args, driver_args);
    EXPECT_EQ(out.size(), steps.size());
    for (size_t i = 0; i < steps.size() && i < out.size(); ++i)
      EXPECT_TRUE(std::regex_match(out[i], std::regex(steps[i].second)))
          << "step " << i << ": " << steps[i].first << "\n  got  " << out[i] << "\n  want " << steps[i].second;
    return out;
  }

  // The emulator's log lines that start with prefix.
  std::vector<std::string> log(std::string const &prefix) const {
    std::ifstream f(emmc_ + "/rpmb.log");
    std::vector<std::string> v;
    for (std::string l; std::getline(f, l);)
      if (l.compare(0, prefix.size(), prefix) == 0) v.push_back(l);
    return v;
  }

  // Bytes [0, n) of block b of the backing file deciphered by openssl's
  // AES-256-CTR under key_hex, the block number in the counter.
  std::string decipher(unsigned block, size_t n, std::string const &key_hex) {
    char iv[33];
    std::snprintf(iv, sizeof iv, "%032x", block);
    std::string out = dir_ + "/plain.bin";
    std::string cmd = "dd if=" + emmc_ + "/rpmb.img bs=256 skip=" + std::to_string(block) +
                      " count=1 status=none | head -c " + std::to_string(n) +
                      " | openssl enc -d -aes-256-ctr -K " + key_hex + " -iv " + iv + " > " + out;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return slurp(out);
  }
  std::string stored(unsigned block, size_t n) {
    return slurp(emmc_ + "/rpmb.img").substr(size_t(block) * 256, n);
  }

  std::string dir_, root_, emmc_;
};

// A 3-block write is a 2-block and a 1-block command with counters n and
// n + 1; blocks of crypto types 2 and 3 decipher under K0 and the
// partition's own key, type 1 is stored as it came.
TEST_F(SstRpmb, BlocksAreFramedCountedAndEnciphered) {
  std::string const l1 = "sst_l1_client";
  expect_script(
      {
          {"open " + l1, "0"},
          {"map " + l1, "0"},
          {"keystatus " + l1, "1"},
          {"l1write " + l1 + " 0 256 1 1", "-2"},  // refused until the key is programmed
          {"setkey " + l1, "0"},
          {"keystatus " + l1, "0"},
          {"info " + l1, "0 128 .*"},  // the transfer limit: 8 blocks per write
          {"l1write " + l1 + " 3 768 5 2", "0"},
          {"l1write " + l1 + " 8 300 6 3", "0"},
          {"l1write " + l1 + " 12 256 7 1", "0"},
          {"l1read " + l1 + " 3 768 5 2", "0 match"},
          {"l1read " + l1 + " 8 300 6 3", "0 match"},
          {"l1read " + l1 + " 12 256 7 1", "0 match"},
          {"setkey " + l1, "0"},
          {"open l1_other", "0"},
          {"map l1_other", "0"},
          {"l1write l1_other 0 256 8 3", "0"},
          {"l1read l1_other 0 256 8 3", "0 match"},
          // Bounds the server checks: past the 4096-byte buffer, size 0,
          // past the partition, past the frame's 16-bit address.
          {"l1rawread " + l1 + " 0 4097 1", "0 000507eaffffff caps 0 untouched"},
          {"l1rawread " + l1 + " 0 0 1", "0 000507eaffffff caps 0 untouched"},
          {"l1rawread " + l1 + " 40 256 1", "0 000507f3ffffff caps 0 untouched"},
          {"open l1_edge", "0"},
          {"map l1_edge", "0"},
          {"l1rawread l1_edge 0 256 1", "0 00050700000000 caps 0 changed"},
          {"l1rawread l1_edge 0 512 1", "0 000507eaffffff caps 0 untouched"},
      },
      "rpmb=0,1", "rpmb=" + emmc_ + " rpmb-max=8 rpmb-blocks=65536");
  EXPECT_EQ(log("program"), std::vector<std::string>{"program result=0"});
  unsigned const b = kClientStart;
  auto w = [](unsigned addr, int count, int counter) {
    return "write addr=" + std::to_string(addr) + " count=" + std::to_string(count) +
           " counter=" + std::to_string(counter) + " result=0";
  };
  EXPECT_EQ(log("write"), (std::vector<std::string>{w(b + 3, 2, 0), w(b + 5, 1, 1), w(b + 8, 2, 2), w(b + 12, 1, 3),
                                                    w(kOtherStart, 1, 4)}));
  std::string const tee = nw_test::openssl_k0(dir_), own = openssl_kdf(dir_, tee, l1), other = openssl_kdf(dir_, tee, "l1_other");
  std::string data = pattern(5, 768);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(decipher(b + 3 + i, 256, tee), data.substr(i * 256, 256)) << i;
  data = pattern(6, 300);
  EXPECT_EQ(decipher(b + 8, 256, own), data.substr(0, 256));
  EXPECT_EQ(decipher(b + 9, 44, own), data.substr(256));
  EXPECT_EQ(stored(b + 9, 256).substr(44), std::string(212, '\0'));
  EXPECT_EQ(stored(b + 12, 256), pattern(7, 256));
  EXPECT_EQ(decipher(kOtherStart, 256, other), pattern(8, 256));
  EXPECT_NE(decipher(kOtherStart, 256, own), pattern(8, 256));
}

// Answers that lie are refused with 2 and the shared buffer stays as it
// was; a counter + 2 answer is re-read and the write succeeds; a failed
// ioctl reopens the node once; a normal world that hides the counter gets
// no acknowledgement; "/dev/rpmb0" absent, "/dev/emmcrpmb0" serves; opens
// leave one descriptor in the agent.
TEST_F(SstRpmb, FaultsOfTheDevice) {
  std::string const l1 = "sst_l1_client", raw = "l1rawread " + l1 + " 0 512 1";
  std::string const refused = "0 00050702000000 caps 0 untouched";
  auto out = expect_script(
      {
          {"open " + l1, "0"},
          {"map " + l1, "0"},
          {"setkey " + l1, "0"},
          {"l1write " + l1 + " 0 512 1 1", "0"},
          {"agent_fds " + root_, "[0-9]+"},
          {"close " + l1, "0"},
          {"open " + l1, "0"},
          {"close " + l1, "0"},
          {"open " + l1, "0"},
          {"close " + l1, "0"},
          {"open " + l1, "0"},
          {"close " + l1, "0"},
          {"open " + l1, "0"},
          {"map " + l1, "0"},
          {"agent_fds " + root_, "[0-9]+"},
          {raw, "0 00050700000000 caps 0 changed"},
          {"rpmbfault 4 0", "0"},
          {raw, refused},  // another nonce
          {"rpmbfault 2 0", "0"},
          {raw, refused},  // a corrupt MAC
          {"rpmbfault 5 24", "0"},
          {raw, refused},  // genuine frames of another address
          {raw, "0 00050700000000 caps 0 changed"},
          {"rpmbfault 6 0", "0"},
          {raw, refused},  // an earlier genuine answer
          {"rpmbfault 3 0", "0"},
          {"l1write " + l1 + " 2 256 2 1", "0"},
          {"l1read " + l1 + " 2 256 2 1", "0 match"},
          {"rpmbfault 1 9", "0"},
          {"l1read " + l1 + " 0 512 1 1", "0 match"},
          {"agent_fds " + root_, "[0-9]+"},
          // A made-up counter failure, an older counter and a replayed
          // genuine answer: the write is not acknowledged, the block keeps
          // its data.
          {"rpmbfault 12 1", "0"},
          {"l1write " + l1 + " 2 256 3 1", "-?[1-9][0-9]*"},
          {"rpmbfault 0 0", "0"},
          {"l1read " + l1 + " 2 256 2 1", "0 match"},
      },
      "rpmb=0,1", "rpmb=" + emmc_ + " rpmb-nodes=emmcrpmb0");
  ASSERT_EQ(out.size(), 35u);
  EXPECT_EQ(out[4], out[14]) << "opens left descriptors in the agent";
  EXPECT_EQ(out[4], out[30]) << "the reopen left a descriptor in the agent";
  // Counter + 2: the counter read again and the whole write sent again.
  auto writes = log("write addr=" + std::to_string(kClientStart + 2));
  ASSERT_GT(writes.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 2),
            (std::vector<std::string>{"write addr=18 count=1 counter=1 result=0",
                                      "write addr=18 count=1 counter=2 result=0"}));
  // The hidden counter: made-up failures and replays, nothing carried out.
  for (size_t i = 2; i < writes.size(); ++i) EXPECT_EQ(writes[i].find("result="), std::string::npos) << writes[i];
  // Every node open is of the node that is there; the failed ioctl closed
  // the descriptor and opened the node once more.
  std::ifstream f(emmc_ + "/rpmb.log");
  int opens = 0, closes = 0, after_fault_opens = 0;
  bool after = false;
  for (std::string l; std::getline(f, l);) {
    if (l.rfind("open ", 0) == 0) {
      EXPECT_EQ(l.rfind("open /dev/emmcrpmb0 ", 0), 0u) << l;
      ++opens;
      after_fault_opens += after;
    }
    closes += l.rfind("close ", 0) == 0;
    if (l == "fault 1 9") after = true;
  }
  EXPECT_EQ(after_fault_opens, 1);
  EXPECT_EQ(opens - closes, 1) << "one descriptor open at the end";
  // The first open found no key and closed the node again, request 38
  // opened it, the failed ioctl reopened it; the five opens did not.
  EXPECT_EQ(opens, 3);
}

// An honest device smaller than the table's areas ("l1_other" lies past its
// end) answers a write there with its signed address failure, and a block
// that refuses writes answers its signed write failure: each write fails on
// its own, and the other task's writes go on in the same run, each command
// refused once.
TEST_F(SstRpmb, AWriteTheDeviceRefusesForGoodBlocksNoOther) {
  std::string const l1 = "sst_l1_client";
  std::vector<std::pair<std::string, std::string>> steps = {
      {"open " + l1, "0"},          {"map " + l1, "0"},
      {"setkey " + l1, "0"},        {"open l1_other", "0"},
      {"map l1_other", "0"},        {"l1write l1_other 0 256 8 1", "-?[1-9][0-9]*"},
  };
  for (int seed = 10; seed < 13; ++seed)
    steps.insert(steps.end(), {{"l1write " + l1 + " 0 512 " + std::to_string(seed) + " 1", "0"},
                               {"l1read " + l1 + " 0 512 " + std::to_string(seed) + " 1", "0 match"}});
  steps.insert(steps.end(), {{"rpmbfault 16 " + std::to_string(kClientStart + 6), "0"},
                             {"l1write " + l1 + " 6 256 20 1", "-?[1-9][0-9]*"}});
  for (int seed = 30; seed < 33; ++seed)
    steps.insert(steps.end(), {{"l1write " + l1 + " 0 512 " + std::to_string(seed) + " 1", "0"},
                               {"l1read " + l1 + " 0 512 " + std::to_string(seed) + " 1", "0 match"}});
  expect_script(steps, "rpmb=0,1", "rpmb=" + emmc_ + " rpmb-max=8 rpmb-blocks=64");
  // The client library tries a refused request again; the server never
  // sends a refused command again ahead of another write.
  std::vector<std::string> const writes = log("write addr=");
  std::string const other = "write addr=" + std::to_string(kOtherStart) + " ",
                    worn = "write addr=" + std::to_string(kClientStart + 6) + " ",
                    mine = "write addr=" + std::to_string(kClientStart) + " ";
  bool seen_mine = false, seen_worn = false, mine_after_worn = false;
  for (auto const &l : writes) {
    bool const is_mine = l.rfind(mine, 0) == 0, is_worn = l.rfind(worn, 0) == 0;
    if (l.rfind(other, 0) == 0) {
      EXPECT_FALSE(seen_mine) << "sent again: " << l;
    }
    if (is_worn) {
      EXPECT_FALSE(mine_after_worn) << "sent again: " << l;
    }
    seen_mine |= is_mine;
    seen_worn |= is_worn;
    mine_after_worn |= is_mine && seen_worn;
  }
  EXPECT_TRUE(mine_after_worn);
  EXPECT_EQ(stored(kClientStart, 512), pattern(32, 512));
}

// A normal world that carries a write out, answers it as failed, refuses
// the counter read and answers the next write of other data to the same
// blocks with the answer it kept: that write is not acknowledged until the
// counter reads again, and what is acknowledged is what the device holds
// (one block and four).
TEST_F(SstRpmb, AHiddenWriteIsNotTakenForTheNext) {
  std::string const l1 = "sst_l1_client";
  std::vector<std::pair<std::string, std::string>> steps = {
      {"open " + l1, "0"}, {"map " + l1, "0"}, {"setkey " + l1, "0"}, {"info " + l1, "0 .*"}};
  for (std::string const size : {"256", "1024"}) {
    std::string const at = " 4 " + size + " ";
    steps.insert(steps.end(), {
                                  {"l1write " + l1 + at + "1 1", "0"},
                                  {"rpmbfault 13 0", "0"},
                                  {"rpmbfault 14 0", "0"},
                                  {"l1write " + l1 + at + "2 1", "-?[1-9][0-9]*"},
                                  {"rpmbfault 6 0", "0"},
                                  {"l1write " + l1 + at + "3 1", "-?[1-9][0-9]*"},
                                  {"rpmbfault 0 0", "0"},
                                  {"rpmbfault 6 0", "0"},
                                  {"l1write " + l1 + at + "3 1", "0"},
                                  {"l1read " + l1 + at + "3 1", "0 match"},
                              });
  }
  expect_script(steps, "rpmb=0,1", "rpmb=" + emmc_ + " rpmb-max=8");
  EXPECT_EQ(stored(kClientStart + 4, 1024), pattern(3, 1024));
}

// The boot loader found the key programmed and the normal world flips the
// MAC of the key-status read before an open: request 38 is refused (-13)
// and no key-programming frame reaches the device (its log keeps the one
// programming of the first run).
TEST_F(SstRpmb, ASpoiledKeyStatusSendsNoKey) {
  std::string const l1 = "sst_l1_client", emmc = "rpmb=" + emmc_;
  expect_script({{"open " + l1, "0"}, {"setkey " + l1, "0"}}, "rpmb=0,1", emmc);
  expect_script({{"rpmbfault 2 0", "0"}, {"open " + l1, "0"}, {"setkey " + l1, "-13"}, {"setkey " + l1, "-13"}},
                "rpmb=0,0", emmc);
  EXPECT_EQ(log("program"), std::vector<std::string>{"program result=0"});
}

// The device outlives the server: a second run over the same backing file
// reads the blocks; once the write counter is spent, reads still work and
// writes fail with the expired bit.
TEST_F(SstRpmb, SpentCounterLeavesBlocksReadable) {
  std::string const l1 = "sst_l1_client", emmc = "rpmb=" + emmc_;
  expect_script({{"open " + l1, "0"}, {"map " + l1, "0"}, {"setkey " + l1, "0"}, {"l1write " + l1 + " 1 512 9 2", "0"}},
                "rpmb=0,1", emmc);
  // The state file: "RPMS", key-programmed word, key, counter (big-endian).
  std::string state = slurp(emmc_ + "/rpmb.state");
  ASSERT_EQ(state.size(), 44u);
  state.replace(40, 4, std::string(4, '\xFF'));
  std::ofstream(emmc_ + "/rpmb.state", std::ios::binary) << state;
  expect_script({{"open " + l1, "0"},
                 {"map " + l1, "0"},
                 {"keystatus " + l1, "0"},
                 {"l1read " + l1 + " 1 512 9 2", "0 match"},
                 {"l1write " + l1 + " 1 256 3 2", "133"}},
                "rpmb=0,0", emmc);
  EXPECT_EQ(log("write addr=17").back(), "write addr=17 count=1 counter=4294967295 result=5");
}

// Virtual mode: blocks in "rpmb.txt" of the agent's folder, mode 0600;
// an open the normal world answers with 0x5EADBEEF is "not ready".
TEST_F(SstRpmb, VirtualFileKeepsTheBlocks) {
  std::string const l1 = "sst_l1_client";
  expect_script(
      {
          {"force 0x5EADBEEF", "0"},
          {"open " + l1, std::to_string(0x5EADBEEF)},
          {"open " + l1, "0"},
          {"map " + l1, "0"},
          {"keystatus " + l1, "0"},
          {"setkey " + l1, "0"},
          {"l1write " + l1 + " 2 512 3 1", "0"},
          {"l1write " + l1 + " 5 256 4 2", "0"},
          {"l1read " + l1 + " 2 512 3 1", "0 match"},
          {"l1read " + l1 + " 5 256 4 2", "0 match"},
      },
      "rpmb=1,0", "rpmb=" + emmc_);
  std::string file = root_ + "/data/vendor/vsk/system/rpmb.txt";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string got = shell("dd if=" + file + " bs=256 skip=" + std::to_string(kClientStart + 2) +
                          " count=2 status=none | xxd -p | tr -d '\\n'");
  std::string want = shell("printf '%s' '" + [] {
                         std::string h;
                         char b[3];
                         for (char c : pattern(3, 512)) std::snprintf(b, sizeof b, "%02x", uint8_t(c)), h += b;
                         return h;
                       }() + "'");
  EXPECT_EQ(got, want);
  EXPECT_TRUE(log("write").empty()) << "virtual mode does not reach the device";
}

// A power cut in a virtual-file write: the blocks before it reach the file,
// the request fails, and nothing is written after it.
TEST_F(SstRpmb, PowerCutInAVirtualFileWrite) {
  std::string const l1 = "sst_l1_client";
  expect_script({{"open " + l1, "0"},
                 {"map " + l1, "0"},
                 {"rpmbfault 8 1", "0"},
                 {"l1write " + l1 + " 0 512 3 1", "-1"},
                 {"l1write " + l1 + " 4 256 4 1", "-1"}},
                "rpmb=1,0", "rpmb=" + emmc_);
  std::string file = slurp(root_ + "/data/vendor/vsk/system/rpmb.txt");
  EXPECT_EQ(file.size(), (kClientStart + 1) * 256u);
  EXPECT_EQ(file.substr(kClientStart * 256), pattern(3, 256));
}

}  // namespace

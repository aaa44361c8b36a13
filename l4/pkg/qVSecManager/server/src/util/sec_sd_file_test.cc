// The enciphered file utilities and the record file in a real task: the
// peer's calls go through libqVfs, lib_sst_client, qVsst, the real gate
// and the normal-world driver to the agent's folder, where the test opens
// what was stored with openssl (the partition key recomputed from the
// monitor simulator's key page) and changes it between two runs.
#include <gtest/gtest.h>
#include <nw_gate_world_programs.h>
#include <nw_test_keys.h>
#include <nw_test_run.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned long long kPage = 0x30000000;
constexpr unsigned long long kPageSize = 0x100000;

using nw_test::shell;

class SecSdFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize)); }

  void SetUp() override {
#ifdef SEC_SD_TEST_EMULATOR
    nw_test::use_emulator(SEC_SD_TEST_EMULATOR);
#endif
    char tmpl[] = "/tmp/secsd_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    part_ = root_ + "/data/vendor/vsk/sst_client";
    fs::create_directories(root_ + "/data/vendor/vsk");
    table_ = dir_ + "/partitions.tbl";
    std::ofstream(table_) << "sst_client vfs 100 0 0 rw\n";
    key_ = nw_test::openssl_partition_key(dir_, "sst_client");
    ASSERT_EQ(key_.size(), 64u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string stored(std::string const &folder, std::string const &name) {
    return part_ + folder + "/" + nw_test::openssl_ctr_name(key_, name);
  }
  std::string deciphered(std::string const &path) { return nw_test::openssl_ctr_decipher_hex(key_, path); }

  // Runs the world with one peer task; its result lines must match.
  void expect_script(std::vector<std::pair<std::string, std::string>> const &steps) {
    nw_test::Gate_world w = nw_test::gate_world_of_this_build(root_, dir_ + "/monitor.record", kPage, kPageSize);
    w.phase1 = {"task sst " QVSST "\nset sst SST_PARTITION_TABLE=" + table_ +
                "\ncap sst TZ_msg msg\ncap sst TZ_vfs vfs\ncap sst TZ_sem sem\ncap sst memory_client_ns mcns\n"
                "cap sst TZ_key key\ncap sst sst_client part server\nphase 1 sst"};
    {
      std::ofstream s(dir_ + "/peer.script");
      s << "wait_ready\n";
      for (auto const &st : steps) s << st.first << "\n";
    }
    std::string cfg = "gate part\n" + w.config() + "task peer " SEC_SD_PEER " " + dir_ + "/peer.script " + dir_ +
                      "/peer.out\ncap peer sst_client part\ncap peer nw_control ctl\n";
    auto services = nw_test::Gate_world::services();
    services.push_back("sst");
    std::string err;
    auto st = nw_test::run_clients(cfg, {"peer"}, services, &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(st, std::vector<int>{0});
    std::ifstream f(dir_ + "/peer.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), steps.size() + 1);
    EXPECT_EQ(lines[0], "0");
    for (size_t i = 0; i < steps.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex(steps[i].second)))
          << "step " << i << ": " << steps[i].first << "\n  got  " << lines[i + 1] << "\n  want " << steps[i].second;
  }

  std::string dir_, root_, part_, table_, key_;
};

TEST_F(SecSdFile, UtilitiesOnEncipheredFiles) {
  std::string const old20 = "000102030405060708090a0b0c0d0e0f10111213", new10 = "a0a1a2a3a4a5a6a7a8a9";
  expect_script({
      {"mkdir /sm", "0"},
      {"mkdir /sm", "0"},  // there already
      {"mkdir -", "1"},
      {"write /sm/f " + old20, "0"},
      {"write /sm/f " + new10, "0"},  // no truncation
      {"read /sm/f 20", "0 " + new10 + old20.substr(20)},
      {"read /sm/f 100", "7"},
      {"read /sm/missing 1", "3"},
      {"read - 1", "1"},
      {"write - 00", "1"},
      {"size /sm/f", "20"},
      {"size /sm/missing", "-2"},
      {"size -", "-1"},
      {"exists /sm/f", "1"},
      {"exists /sm/missing", "0"},
      {"exists -", "0"},
      {"crename /sm/f /sm/g", "0"},
      {"exists /sm/g", "1"},
      {"crename - /sm/g", "-1"},
      {"write /sm/h 00", "0"},
      {"delete /sm/h", "0"},
      {"exists /sm/h", "0"},
      {"delete /sm/missing", "0"},
      {"delete -", "1"},
      {"mkdir /plain", "0"},
      {"rename /plain /plain2", "0"},
      {"rmdir /plain2", "0"},
      {"rmdir -", "1"},
  });
  EXPECT_EQ(deciphered(stored("/sm", "g")), new10 + old20.substr(20));
  EXPECT_TRUE(fs::is_directory(part_ + "/sm"));
  EXPECT_FALSE(fs::exists(part_ + "/plain2"));
}

// A record written hashed is what openssl computes; a byte changed in the
// normal world between two runs fails with 6; malformed files give 4.
TEST_F(SecSdFile, RecordFiles) {
  std::string const data = "48656c6c6f2c207265636f726421";  // 14 bytes
  expect_script({
      {"rec_exists /rec_h 1", "0"},
      {"rec_write /rec_h 1 7 " + data, "0"},
      {"rec_exists /rec_h 1", "1"},
      {"rec_read /rec_h 1", "0 7 " + data},
      {"rec_write /rec_p 0 9 " + data, "0"},
      {"rec_read /rec_p 0", "0 9 " + data},
      {"rec_read /missing 0", "3"},
      {"rec_read - 0", "1"},
      {"rec_exists - 0", "1"},
      {"write /four 01020304", "0"},
      {"rec_read /four 0", "4"},
      {"write /long 0115000000" + data, "0"},  // a length one beyond the file
      {"rec_read /long 0", "4"},
      {"write /nodigest 010e000000" + data + "04", "0"},
      {"rec_read /nodigest 1", "4"},
      // Stored digest lengths past the largest digest and past the file.
      {"write /d65 010e000000" + data + "0441000000" + std::string(130, '0'), "0"},
      {"rec_read /d65 1", "4"},
      {"write /dshort 010e000000" + data + "0420000000" + std::string(62, '0'), "0"},
      {"rec_read /dshort 1", "4"},
  });
  std::string head = "07" "0e000000" + data;
  std::string digest = shell("printf '" + head + "' | xxd -r -p | openssl dgst -sha256 -binary | xxd -p -c 64");
  EXPECT_EQ(deciphered(stored("", "rec_h")), head + "04" "20000000" + digest);
  EXPECT_EQ(deciphered(stored("", "rec_p")), "09" "0e000000" + data);

  // A shorter record replaces a longer one whole (a new file renamed over
  // it): no byte of the old one stays, and no new file is left beside it.
  expect_script({{"rec_write /rec_p 0 2 0a0b", "0"}, {"rec_read /rec_p 0", "0 2 0a0b"}});
  EXPECT_EQ(deciphered(stored("", "rec_p")), "02" "02000000" "0a0b");
  EXPECT_FALSE(fs::exists(stored("", "rec_p.new")));

  // The normal world flips one data bit: the keystream carries it through.
  std::string path = stored("", "rec_h");
  shell("printf '\\x01' | dd of='" + path + "' bs=1 seek=7 count=1 conv=notrunc status=none 2>/dev/null; true");
  std::string cipher = shell("xxd -p -c 1000 '" + path + "'");
  ASSERT_EQ(cipher.size(), 2u * (5 + 14 + 37));
  // Read without the digest check, the changed byte shows.
  expect_script({{"rec_read /rec_h 1", "6"}, {"rec_read /rec_h 0", "0 7 4865(?!6c)[0-9a-f]{2}6c6f2c207265636f726421"}});
}

}  // namespace

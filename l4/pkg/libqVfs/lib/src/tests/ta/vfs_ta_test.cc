// A real ARM TA keeps enciphered files through the whole stack (armhf
// tree): the normal world's client opens the test TA through the driver
// simulator, the gate and the loader, which starts it under the task
// runtime with its own file partition gate (from qVsst's "sst_dyn_creat")
// as "sst_client"; libqVfs's constructor keys the TA's file cipher with that
// partition's key, and its file calls go through lib_sst_client, qVsst and
// the gate to the agent's folder, checked here with openssl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nw_test_keys.h>

#include "vfs_ta_world.h"

namespace {

namespace fs = std::filesystem;

using nw_test::shell;

std::string bytes_hex(size_t n, unsigned seed) {
  std::string h;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", unsigned(seed * 31 + i * 9 + 1) & 0xFF);
    h += b;
  }
  return h;
}

class VfsTa : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zta_e2e::prepare(&dir_));
    // The TA's partition is named by its UUID and a full stop; its key is
    // derived from K0 under that name.
    std::string const name = "0102030405060708090a0b0c0d0e0f85.";
    part_ = dir_ + "/root/data/vendor/vsk/" + name;
    key_ = nw_test::openssl_partition_key(dir_, name);
    ASSERT_EQ(key_.size(), 64u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string enc_name(std::string const &name) { return nw_test::openssl_ctr_name(key_, name); }
  std::string deciphered(std::string const &path) { return nw_test::openssl_ctr_decipher_hex(key_, path); }

  using Steps = std::vector<std::pair<std::string, std::string>>;

  // Boots the TEE with qVsst and runs the scenarios side by side in one
  // client task; each step's line must match.
  void expect_scenarios(std::vector<Steps> const &all) {
    std::string args;
    for (size_t k = 0; k < all.size(); ++k) {
      std::string const path = dir_ + "/scenario" + std::to_string(k);
      std::ofstream s(path);
      for (auto const &st : all[k]) s << st.first << "\n";
      args += " " + path + " " + path + ".out";
    }
    std::string cfg = vfs_ta::config(dir_) + "task client " VFS_TA_CLIENT + args + "\ncap client nw_control ctl\n";
    std::string err;
    int st;
    {
      // The world's tasks write their logs to the test's output: kept in
      // log_ as well, so a test can look for the loader's word.
      fflush(nullptr);
      std::string const log = dir_ + "/log";
      int const saved[2] = {dup(1), dup(2)}, to = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(to, 1);
      dup2(to, 2);
      close(to);
      st = nw_test::run_peer_named(cfg, "client", vfs_ta::services(), &err);
      fflush(nullptr);
      dup2(saved[0], 1);
      dup2(saved[1], 2);
      close(saved[0]);
      close(saved[1]);
      std::ifstream f(log);
      log_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      std::fputs(log_.c_str(), stderr);
    }
    EXPECT_EQ(err, "");
    ASSERT_EQ(st, 0);
    for (size_t k = 0; k < all.size(); ++k) {
      std::ifstream f(dir_ + "/scenario" + std::to_string(k) + ".out");
      std::vector<std::string> lines;
      for (std::string l; std::getline(f, l);) lines.push_back(l);
      ASSERT_EQ(lines.size(), all[k].size()) << "scenario " << k;
      for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(all[k][i].second)))
            << "scenario " << k << " step " << i << ": " << all[k][i].first << "\n  got  " << lines[i]
            << "\n  want " << all[k][i].second;
    }
  }
  void expect_scenario(Steps const &steps) { expect_scenarios({steps}); }

  // TAs (the test TA's builds ...0f88 on) cycle the file lock, each taking
  // it, keeping it (the hold in ms, then "busy" when it makes file requests
  // back to back meanwhile), giving it back and asking again at once;
  // meanwhile the test TA opens, writes, reads and closes an enciphered
  // file and makes 4 file calls in one command. No TA is ended and each of
  // the test TA's calls is answered: with its result when each_result, else
  // (cyclers that may keep a file call waiting past libqVfs's bound on its
  // wait) with its result or the file lock's failure, by the TA itself,
  // never a failure in the TEE. The cyclers cycle from before its session
  // opens until after it closed it.
  void expect_served_while_cycling(std::vector<std::string> const &holds, bool each_result = true) {
    std::string const p40 = bytes_hex(40, 4), served = dir_ + "/served";
    Steps innocent;
    std::vector<Steps> all(1);
    for (size_t k = 1; k <= holds.size(); ++k) {
      std::string const cycling = dir_ + "/cycling" + std::to_string(k);
      char open[16];
      std::snprintf(open, sizeof open, "open %x", unsigned(0x87 + k));
      all.push_back({{open, "open 0 4"},
                     {"touch " + cycling, "touched"},
                     // Runs of 15 s: within the call bound of the cycler's own time.
                     {"until " + served + " cycle 15000 " + holds[k - 1],
                      "[1-9]\\d*( \\| cycled [1-9]\\d* back \\d+)+"},
                     {"close", "close 0 3"}});
      innocent.push_back({"await " + cycling, "found"});
    }
    Steps const work = {
        {"open", "open 0 4"},
        {"copen f /busy 0x42", "fd"},
        {"cwrite f " + p40, "40"},
        {"clseek f 0 0", "0"},
        {"cread f 40", "40 " + p40},
        {"batch cexist /busy ; cexist /none ; cexist /busy ; cexist /none", "1 ; 0 ; 1 ; 0"},
        {"cclose f", "0"},
        {"close", "close 0 3"},
        {"touch " + served, "touched"},
    };
    innocent.insert(innocent.end(), work.begin(), work.end());
    if (!each_result)
      for (auto &step : innocent)
        if (step.first.rfind("open", 0) != 0 && step.first.rfind("close", 0) != 0 && step.second != "found" &&
            step.second != "touched")
          step.second = "(?!ret ).*";
    all[0] = innocent;
    expect_scenarios(all);
    EXPECT_EQ(log_.find("does not answer, end it"), std::string::npos);
    EXPECT_EQ(log_.find("works for no client any more"), std::string::npos);
    if (each_result) EXPECT_EQ(deciphered(part_ + "/" + enc_name("busy")), p40);
  }

  std::string dir_, part_, key_, log_;
};

TEST_F(VfsTa, ATaKeepsEncipheredFilesAcrossRestarts) {
  std::string const p40 = bytes_hex(40, 1), p10 = bytes_hex(10, 2), p12 = bytes_hex(12, 3);
  expect_scenario({
      {"open", "open 0 4"},
      {"huk sst_client 32", "0 " + key_},
      {"copen f /ta_file 0x42", "fd"},
      {"cwrite f " + p40, "40"},
      {"clseek f 13 0", "13"},
      {"cread f 5", "5 " + p40.substr(26, 10)},
      {"clseek f 140 0", "140"},
      {"cwrite f ab", "1"},
      {"csize f", "141"},
      {"cclose f", "0"},
      {"mkdir /d 0700", "0"},
      {"copen g /d/same 0x42", "fd"},
      {"cwrite g " + p10, "10"},
      {"cclose g", "0"},
      {"cpath " + std::string(200, 'n'), "-1 e36"},
      {"cexist /ta_file", "1"},
      {"cexist /none", "0"},
      {"close", "close 0 3"},  // its last session: the TA quits
      // A new instance reads what the first wrote.
      {"open", "open 0 4"},
      {"copen f /ta_file 0", "fd"},
      {"cread f 40", "40 " + p40},
      {"cclose f", "0"},
      // Killed with a file open: the next instance reaches its files.
      {"copen k /killed 0x42", "fd"},
      {"cwrite k " + p12, "12"},
      {"die", "ret [0-9a-f]+ \\d+"},
      {"close", "close 0 3"},
      {"open", "open 0 4"},
      {"copen k /killed 2", "fd"},
      {"cread k 100", "12 " + p12},
      {"cclose k", "0"},
      {"close", "close 0 3"},
  });
  EXPECT_EQ(deciphered(part_ + "/" + enc_name("ta_file")), p40 + std::string(200, '0') + "ab");
  EXPECT_EQ(deciphered(part_ + "/d/" + enc_name("same")), p10);
  EXPECT_EQ(deciphered(part_ + "/" + enc_name("killed")), p12);
}

// Default bounds (the loader's call bound, the file lock's short and whole
// hold bounds). One cycler keeping the lock just under the whole-hold
// bound each turn with requests back to back (as long as the file lock's
// rules let a hold); then three, one of them so and two just under the
// short bound without a request. Three busy ones would keep a file call
// waiting past libqVfs's bound on its wait: it answers busy.
TEST_F(VfsTa, FileCallsAreServedWhileATaCyclesTheFileLock) { expect_served_while_cycling({"9500 busy"}); }

TEST_F(VfsTa, FileCallsAreServedWhileThreeTasCycleTheFileLock) {
  expect_served_while_cycling({"9500 busy", "900", "900"});
}

// Three cyclers each keeping the lock just under the whole-hold bound with
// requests back to back: a file call of the test TA may wait longer than
// libqVfs waits for the lock, but neither it nor any cycler is ended.
TEST_F(VfsTa, FileCallsAreAnsweredWhileThreeBusyTasCycleTheFileLock) {
  expect_served_while_cycling({"9500 busy", "9500 busy", "9500 busy"}, false);
}

}  // namespace

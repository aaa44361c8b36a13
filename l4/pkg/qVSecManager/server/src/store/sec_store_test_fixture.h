// Test fixture of the record store: the RPMB stand-in over a device folder
// in a temporary folder, keyed with a test key, its enciphered blocks read
// back with the openssl tool, and a child process per restart.
#ifndef QV_SEC_STORE_TEST_FIXTURE_H
#define QV_SEC_STORE_TEST_FIXTURE_H

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "qv_rpmb_test.h"
#include "sec_store_device.h"

class SecStoreFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/sec_store_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    device_dir_ = dir_ + "/rpmb";
    path_ = device_dir_ + "/rpmb.img";
    setenv("QV_RPMB_DIR", device_dir_.c_str(), 1);
    setenv("QV_RPMB_KEY", kTestKeyHex, 1);
    unsetenv("QV_RPMB_KEY_FILE");
    reset_rpmb();
    cbc_key_ = hmac("qv-rpmb-cbc");
    essiv_key_ = hmac("qv-rpmb-essiv");
  }
  void TearDown() override {
    rpmb_test_reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Every control of the RPMB stand-in back to its default, with the boot
  // loader of a new device finding no key (no monitor runs in these tests).
  static void reset_rpmb() {
    rpmb_test_reset();
    rpmb_test_set_boot_view(RPMB_TEST_BOOT_NO_KEY);
  }

  static constexpr char kTestKeyHex[] = "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe";

  // A command's standard output without line ends.
  static std::string run(const std::string &cmd) {
    std::string out;
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe))
      for (char *c = buf; *c; ++c)
        if (*c != '\n') out += *c;
    pclose(pipe);
    return out;
  }
  static std::string hmac(const std::string &label) {
    return run("printf '%s' '" + label + "' | openssl dgst -sha256 -mac HMAC -macopt hexkey:" + kTestKeyHex +
               " | sed 's/.*= //'");
  }
  // Hex of the device's bytes as stored, as xxd reads them (blocks the plain
  // calls wrote).
  std::string raw_xxd(long offset, int len) const {
    return run("xxd -s " + std::to_string(offset) + " -l " + std::to_string(len) + " -p '" + path_ + "'");
  }
  // Hex of what the enciphered calls stored, deciphered block by block with
  // openssl's AES-256-CBC (IV: the block number enciphered under the ESSIV
  // key); a block the device holds as zeros was never written and reads as
  // zeros.
  std::string xxd(long offset, int len) const {
    std::string out;
    for (long block = offset / 256; block * 256 < offset + len; ++block) {
      std::string plain = raw_xxd(block * 256, 256);
      if (plain != std::string(512, '0')) {
        plain = run("dd if='" + path_ + "' bs=256 skip=" + std::to_string(block) +
                    " count=1 2>/dev/null | openssl enc -d -aes-256-cbc -nopad -K " + cbc_key_ + " -iv " +
                    essiv_iv(block) + " | xxd -p");
      }
      const long from = std::max(offset, block * 256) - block * 256;
      const long to = std::min(offset + len, block * 256 + 256) - block * 256;
      out += plain.substr(size_t(2 * from), size_t(2 * (to - from)));
    }
    return out;
  }
  // A block's IV: its number enciphered under the ESSIV key by openssl,
  // once per block and test (the key is the test's).
  const std::string &essiv_iv(long block) const {
    std::string &iv = ivs_[block];
    if (iv.empty()) {
      char number[33];
      std::snprintf(number, sizeof number, "%024x%08lx", 0u, block);
      iv = run(std::string("printf '%s' ") + number + " | xxd -r -p | openssl enc -aes-256-ecb -nopad -K " +
               essiv_key_ + " | xxd -p");
    }
    return iv;
  }
  // Makes folder `to` a copy of folder `from` (what `to` held goes
  // first); false when either step failed.
  static bool copy_folder(const std::string &from, const std::string &to) {
    std::error_code e;
    std::filesystem::remove_all(to, e);
    if (e) return false;
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, e);
    return !e;
  }
  std::vector<char> file_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  // Runs body in a new process over the same backing file (a restart); its
  // result is the child's exit status, -1 when it did not end normally. The
  // child ends itself after 60 s, so the wait is bounded.
  static int in_new_process(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      _exit(body());
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_, device_dir_, path_, cbc_key_, essiv_key_;
  mutable std::map<long, std::string> ivs_;
  Sec_rpmb_util_device device_;
};

#endif

// Test fixture of the record store: the RPMB stand-in over a backing file in
// a temporary folder, in identity mode so the stored bytes can be read with
// xxd, and a child process per restart.
#ifndef QV_SEC_STORE_TEST_FIXTURE_H
#define QV_SEC_STORE_TEST_FIXTURE_H

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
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
    path_ = dir_ + "/rpmb.img";
    setenv("QV_RPMB_FILE", path_.c_str(), 1);
    setenv("QV_RPMB_CIPHER", "identity", 1);
    rpmb_test_reset();
  }
  void TearDown() override {
    rpmb_test_reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Hex of the backing file's bytes, as xxd reads them.
  std::string xxd(long offset, int len) const {
    std::string out;
    const std::string cmd = "xxd -s " + std::to_string(offset) + " -l " + std::to_string(len) +
                            " -p '" + path_ + "'";
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe))
      for (char *c = buf; *c; ++c)
        if (*c != '\n') out += *c;
    pclose(pipe);
    return out;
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

  std::string dir_, path_;
  Sec_rpmb_util_device device_;
};

#endif

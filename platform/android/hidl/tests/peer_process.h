// A forked peer process for the runtime's tests, speaking the wire by
// hand: its body runs in the child and reports numbers to the test over a
// socket; the child then stays, holding what it made, until the test lets
// it go. Killed and reaped at the end.
#pragma once

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "hidl_test_support.h"

namespace qv_hidl_test {

// A forked peer process: body runs in it and writes its findings to the
// descriptor it is given; the test reads them. Killed and reaped at the end.
class PeerProcess {
 public:
  explicit PeerProcess(const std::function<void(int)>& body) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pair[0]);
      // Outlives no test that ended without letting it go; a slow body is
      // waited for, however loaded the machine.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      body(pair[1]);
      // Stays (holding what it made) until the test lets it go.
      char byte;
      while (read(pair[1], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(pair[1]);
    control_.reset(pair[0]);
  }
  ~PeerProcess() {
    control_.reset();
    if (pid_ > 0) qv_hidl_test::KillAndWait(pid_);
  }
  pid_t pid() const { return pid_; }
  // Ends it now (SIGKILL), as a crash would, and reaps it.
  void kill() {
    qv_hidl_test::KillAndWait(pid_);
    pid_ = -1;
  }
  // The next number the peer reported; -1 when it ended first (the read
  // waits for the one or the other, not for a time).
  int64_t next() {
    int64_t value = -1;
    ssize_t got;
    while ((got = read(control_.get(), &value, sizeof(value))) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof(value)) ? value : -1;
  }

  // Whether the peer has reported a number the test has not read yet, or
  // does within `within` (a limit the test puts on the peer's work, not a
  // wait for something to happen).
  bool reported(std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p = {control_.get(), POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (ready >= 0 || errno != EINTR) return ready == 1;
    }
  }

  static void Report(int control, int64_t value) {
    if (write(control, &value, sizeof(value)) != sizeof(value)) _exit(1);
  }
  // The peer waits for the test's go.
  void go() {
    const char byte = 1;
    if (write(control_.get(), &byte, 1) != 1) ADD_FAILURE() << "the peer is gone";
  }
  static void AwaitGo(int control) {
    char byte;
    while (read(control, &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
  android::base::unique_fd control_;
};

}  // namespace qv_hidl_test

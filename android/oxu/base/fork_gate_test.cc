// Workers forked while another thread of the daemon converts local time and
// logs: each worker must be able to do both itself. Without the gate a fork
// soon lands while that thread holds the C library's time-zone lock, and the
// worker then waits on it for good.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "fork_gate.h"
#include "oxd_log.h"

namespace {

using android::base::unique_fd;

constexpr int kForks = 200;
constexpr int kChildLimitMs = 10000;

// The log library writes to stderr here: send it to /dev/null meanwhile.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    unique_fd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    dup2(null.get(), STDERR_FILENO);
  }
  ~QuietStderr() { dup2(saved_.get(), STDERR_FILENO); }

 private:
  unique_fd saved_;
};

// Waits for the child's exit at most kChildLimitMs; kills it past that.
bool EndsInTime(pid_t pid) {
  unique_fd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  struct pollfd pfd = {process.get(), POLLIN, 0};
  bool ended = process >= 0 && TEMP_FAILURE_RETRY(poll(&pfd, 1, kChildLimitMs)) == 1;
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ForkGate, WorkersForkedWhileAnotherThreadLogsCanLogAndReadTheClock) {
  QuietStderr quiet;
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    for (int round = 0; !stop.load(); ++round) {
      time_t now = time(nullptr);
      struct tm local = {};
      oxd_localtime(&now, &local);
      if (round % 64 == 0) {
        oxd_log_print(ANDROID_LOG_INFO, "OXU_OXD", "busy at %02d:%02d", local.tm_hour,
                      local.tm_min);
      }
    }
  });
  int stuck = 0;
  for (int i = 0; i < kForks && stuck == 0; ++i) {
    pid_t pid = oxd_gated_fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      time_t now = time(nullptr);
      struct tm local = {};
      oxd_localtime(&now, &local);
      oxd_log_print(ANDROID_LOG_INFO, "OXU_OXD", "worker %d", i);
      _exit(0);
    }
    if (!EndsInTime(pid)) stuck = i + 1;
  }
  stop = true;
  busy.join();
  EXPECT_EQ(stuck, 0) << "worker of fork " << stuck << " did not end";
}

}  // namespace

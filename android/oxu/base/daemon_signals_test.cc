#include "daemon_signals.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

namespace {

// Runs fn in a forked child (the daemon's signal set-up must not touch the
// test process) and returns its exit status.
template <typename Fn>
int InChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The SigBlk and SigIgn lines of a program the daemon side starts.
std::string StatusOfStartedProgram(bool reset) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    if (!oxd_install_signal_handlers()) _exit(1);
    if (reset) oxd_reset_signals_for_exec();
    dup2(out[1], 1);
    execl("/bin/grep", "grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  android::base::ReadFdToString(out[0], &text);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

TEST(DaemonSignals, StartedProgramsGetDefaultsAndAnEmptyMask) {
  std::string inherited = StatusOfStartedProgram(false);
  EXPECT_NE(inherited.find("SigBlk:\t0000000000010000"), std::string::npos) << inherited;  // SIGCHLD
  EXPECT_NE(inherited.find("SigIgn:\t0000000000001000"), std::string::npos) << inherited;  // SIGPIPE
  std::string reset = StatusOfStartedProgram(true);
  EXPECT_NE(reset.find("SigBlk:\t0000000000000000"), std::string::npos) << reset;
  EXPECT_NE(reset.find("SigIgn:\t0000000000000000"), std::string::npos) << reset;
}

TEST(DaemonSignals, Usr1OnlyWakesTheLoop) {
  EXPECT_EQ(InChild([] {
              if (!oxd_install_signal_handlers()) return 1;
              if (oxd_take_hang_request()) return 2;  // nothing pending yet
              raise(SIGUSR1);
              raise(SIGUSR1);
              struct pollfd pfd = {oxd_wake_fd(), POLLIN, 0};
              if (poll(&pfd, 1, 0) != 1) return 3;  // the loop's wait would end
              if (!oxd_take_hang_request()) return 4;
              if (oxd_take_hang_request()) return 5;  // drained: one pre-dump per wake
              sigset_t mask = oxd_wait_mask();
              if (sigismember(&mask, SIGCHLD)) return 6;
              sigset_t now;
              sigprocmask(SIG_SETMASK, nullptr, &now);
              if (!sigismember(&now, SIGCHLD)) return 7;  // blocked outside the wait
              oxd_prepare_worker_child();
              raise(SIGUSR1);  // ignored in a worker
              return 0;
            }),
            0);
}

}  // namespace

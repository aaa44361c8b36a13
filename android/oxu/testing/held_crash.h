// A program started under ptrace and held at its fatal signal, as the
// kernel holds a crashed process while its core is dumped: its registers
// and signal record as the kernel reports them. Ended when destroyed.
#ifndef OXU_TESTING_HELD_CRASH_H_
#define OXU_TESTING_HELD_CRASH_H_

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace oxu_test {

class HeldCrash {
 public:
  explicit HeldCrash(const std::string& program) {
    pid_ = fork();
    if (pid_ == 0) {
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      execl(program.c_str(), program.c_str(), nullptr);
      _exit(127);
    }
    int status;
    if (pid_ < 0 || waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) return;  // exec
    ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
    if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) return;
    ok_ = WSTOPSIG(status) != SIGTRAP && ptrace(PTRACE_GETREGS, pid_, nullptr, &regs_) == 0 &&
          ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &info_) == 0;
  }
  ~HeldCrash() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HeldCrash(const HeldCrash&) = delete;
  HeldCrash& operator=(const HeldCrash&) = delete;

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  const user_regs_struct& regs() const { return regs_; }
  const siginfo_t& info() const { return info_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  user_regs_struct regs_ = {};
  siginfo_t info_ = {};
};

}  // namespace oxu_test

#endif  // OXU_TESTING_HELD_CRASH_H_

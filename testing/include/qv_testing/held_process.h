// A peer process named by a descriptor taken while it runs. A signal sent
// through it reaches that process or nothing: once the process has ended
// (ended by the system under test, say), its number may already be
// another's, and a kill by number would hit that one.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace qv_testing {

class Held_process {
 public:
  explicit Held_process(pid_t pid) : fd_(pid > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1) {}
  ~Held_process() {
    if (fd_ >= 0) close(fd_);
  }
  Held_process(Held_process const &) = delete;
  Held_process &operator=(Held_process const &) = delete;
  bool ok() const { return fd_ >= 0; }
  void kill() const { syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0); }

 private:
  int fd_;
};

}  // namespace qv_testing

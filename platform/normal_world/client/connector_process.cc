#include "connector_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "process_tree.h"

namespace nw_client {

void Connector_process::watch(pid_t pid, std::set<pid_t> const &line) {
  unsigned long long start = 0, again = 0;
  pid_t top = tree_top(pid, line, &start);
  if (top == kNoTree) return;
  int fd = int(syscall(SYS_pidfd_open, top, 0));
  // The descriptor is of the process the walk found only if the number
  // still names a process started when that one was: else another took it.
  if (fd >= 0 && start_time(top, &again) && again == start) {
    top_ = top;
    pidfd_ = fd;
  } else if (fd >= 0) {
    close(fd);
  }
}

Connector_process::~Connector_process() {
  if (pidfd_ >= 0) close(pidfd_);
}

Connector_process &Connector_process::operator=(Connector_process &&o) noexcept {
  if (this != &o) {
    if (pidfd_ >= 0) close(pidfd_);
    top_ = o.top_;
    pidfd_ = o.pidfd_;
    o.pidfd_ = -1;
  }
  return *this;
}

pid_t Connector_process::holder() const {
  if (pidfd_ < 0) return kNoTree;
  // A pidfd reads ready once its process has ended, reaped or not.
  pollfd p{pidfd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 ? kNoTree : top_;
}

}  // namespace nw_client

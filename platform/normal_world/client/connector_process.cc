#include "connector_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nw_client {

void Connector_process::watch(pid_t pid) {
  pid_ = pid;
  // Reaped before the accept (ESRCH): its number names nobody, or another
  // process by now, which must not lend it its place.
  if (pid > 0) pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
}

Connector_process::~Connector_process() {
  if (pidfd_ >= 0) close(pidfd_);
}

Connector_process &Connector_process::operator=(Connector_process &&o) noexcept {
  if (this != &o) {
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = o.pid_;
    pidfd_ = o.pidfd_;
    o.pidfd_ = -1;
  }
  return *this;
}

pid_t Connector_process::holder() const {
  if (pidfd_ < 0) return kEnded;
  // A pidfd reads ready once its process has ended, reaped or not.
  pollfd p{pidfd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 ? kEnded : pid_;
}

}  // namespace nw_client

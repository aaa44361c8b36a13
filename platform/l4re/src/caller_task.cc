// The caller of the message being served: the process that made the reply
// channel the call came with.
#include <l4/host/caller_task.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "thread_ctx.h"

namespace {

int reply_channel() {
  l4host::Thread_ctx::Reply_to const &r = l4host::Thread_ctx::current().last_reply;
  return r ? r.fd->get() : -1;
}

// Both ends of a socket pair carry the credentials of the process that made
// it: the calling task.
pid_t maker_of(int sock) {
  ucred c{};
  socklen_t n = sizeof c;
  if (sock < 0 || getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &c, &n) != 0 || n != sizeof c) return -1;
  return c.pid > 0 ? c.pid : -1;
}

bool hung_up(int sock) {
  pollfd p{sock, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

}  // namespace

namespace L4Re {
namespace Host {

pid_t caller_task_id() { return maker_of(reply_channel()); }

int caller_task_watch() {
  int sock = reply_channel();
  pid_t pid = maker_of(sock);
  if (pid < 0) return -1;
  int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return -1;
  // The number named the caller when it made the channel. While the
  // channel's far end is still open the caller runs, so the descriptor is
  // the caller's and not that of a later process given the same number.
  if (hung_up(sock)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace Host
}  // namespace L4Re

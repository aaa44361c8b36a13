/*
 * Opens an abstract listening socket, accepts connections from it, and identifies and reads from
 * the peer. Both the listening and the accepted descriptors are close-on-exec, so programs the
 * daemon executes do not inherit them. The timed reads share one loop that polls before each read.
 */
#include "listening_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <cutils/sockets.h>

#include "oxd_log.h"

int oxd_listen_abstract(const char* name) {
  int fd = socket_local_server(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

int oxd_accept_connection(oxd_report_generator* generator, const char* function, const char* what) {
  struct sockaddr_storage peer;
  socklen_t len = 16;  // the peer's address is not used
  int connection = TEMP_FAILURE_RETRY(
      accept4(generator->fd, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC));
  if (connection < 0) {
    OXD_LOGE("%s: unable to accept %s connection (%s)", function, what, strerror(errno));
    return -1;
  }
  return connection;
}

bool oxd_peer_credentials(int connection, struct ucred* cred) {
  socklen_t len = sizeof(*cred);
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0;
}

int oxd_read_within(int connection, void* buf, size_t len, int seconds) {
  return oxd_read_within_ms(connection, buf, len, seconds * 1000);
}

int oxd_read_within_ms(int connection, void* buf, size_t len, int ms) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, before the loop: each pass waits only for what is left, so partial reads and
  // interrupted polls never extend the limit.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  char* p = static_cast<char*>(buf);
  size_t total = 0;
  while (total < len) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    struct pollfd ready = {connection, POLLIN, 0};
    // Less than a whole millisecond left rounds down to 0 and counts as a time-out without
    // polling; a negative value passed to poll would wait without limit.
    int waited = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) {
      if (waited == 0) errno = ETIMEDOUT;
      return -1;
    }
    ssize_t n = TEMP_FAILURE_RETRY(read(connection, p + total, len - total));
    if (n < 0) return -1;
    // The peer closed early: the caller gets a count below len, not -1, and must compare it with
    // len.
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<int>(total);
}

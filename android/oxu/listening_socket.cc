/*
 * Helpers shared by socket generators: open an abstract stream listener, accept a connection from
 * it, and identify the connected peer.
 */
#include "listening_socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cutils/sockets.h>

#include "oxd_log.h"

int oxd_listen_abstract(const char* name) {
  int fd = socket_local_server(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// The two strings only fill the log line; on -1 there is no connection to close.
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

// The kernel recorded these credentials at connect time. On false, cred must not be relied on.
bool oxd_peer_credentials(int connection, struct ucred* cred) {
  socklen_t len = sizeof(*cred);
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0;
}

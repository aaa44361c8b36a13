// The native-crash intake's listening socket and its generator.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cutils/sockets.h>

#include "oxd_log.h"
#include "pending_parts.h"
#include "report_generator.h"

namespace {

// The event loop calls this once the socket polls readable; a negative result makes it drop the
// event before forking.
int debuggerd_event_arrived(oxd_report_generator* generator) {
  struct sockaddr_storage peer;
  socklen_t len = 16;  // the peer's address is not used
  // Setting close-on-exec within the accept leaves no gap in which another thread's fork and exec
  // could inherit the connection.
  int connection = TEMP_FAILURE_RETRY(
      accept4(generator->fd, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC));
  if (connection < 0) {
    OXD_LOGE("%s: unable to accept debuggerd connection (%s)", "debuggerd_event_arrived",
             strerror(errno));
    return -1;
  }
  return connection;
}

}  // namespace

// Returns null when the socket cannot be created, for instance because the name is already bound;
// oxd_create_generators then exits with status 1.
oxd_report_generator* debuggerd_create_generator() {
  const char* name = oxu_get_socket_server_name();
  int fd = socket_local_server(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  OXD_LOGI("socket server: %s", name);
  if (fd < 0) {
    OXD_LOGE("Failed to get debuggerd socket %s : %s", name, strerror(errno));
    return nullptr;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The fork flag sends each accepted connection to a forked worker; the watch flag makes the loop
  // poll for POLLIN.
  return new oxd_report_generator{fd, kGeneratorFork | kGeneratorWatch, handle_request, nullptr,
                                  debuggerd_event_arrived};
}

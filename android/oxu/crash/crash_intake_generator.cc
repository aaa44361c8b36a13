// The native-crash intake's listening socket and its generator.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cutils/sockets.h>

#include "crash_intake.h"
#include "listening_socket.h"
#include "oxd_log.h"
#include "report_generator.h"

namespace {

// Runs when a connection is waiting on the listening socket; the two names passed to
// oxd_accept_connection are this function's own and the server's.
int debuggerd_event_arrived(oxd_report_generator* generator) {
  return oxd_accept_connection(generator, "debuggerd_event_arrived", "debuggerd");
}

}  // namespace

oxd_report_generator* debuggerd_create_generator() {
  const char* name = oxu_get_socket_server_name();
  int fd = oxd_listen_abstract(name);
  OXD_LOGI("socket server: %s", name);
  if (fd < 0) {
    OXD_LOGE("Failed to get debuggerd socket %s : %s", name, strerror(errno));
    return nullptr;
  }
  // The listening descriptor goes into the generator and stays open on return. handle_request
  // closes its own connection, on the quitting path too.
  return new oxd_report_generator{fd, kGeneratorFork | kGeneratorWatch, handle_request, nullptr,
                                  debuggerd_event_arrived};
}

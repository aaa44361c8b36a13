// A forking generator for tests of the event loop: on "oxu:probe_hold" each
// connection gets a worker that sends its pid (4 bytes) and then holds until
// the client hangs up.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <cutils/sockets.h>

#include "oxd_log.h"
#include "report_generator.h"

namespace {

int ProbeAccept(oxd_report_generator* generator) {
  return TEMP_FAILURE_RETRY(accept4(generator->fd, nullptr, nullptr, SOCK_CLOEXEC));
}

void ProbeHold(int connection) {
  int32_t pid = getpid();
  (void)!write(connection, &pid, sizeof(pid));
  char buf[64];
  while (TEMP_FAILURE_RETRY(read(connection, buf, sizeof(buf))) > 0) {
  }
  close(connection);
}

}  // namespace

void oxd_add_extra_generators(void (*append)(oxd_report_generator*)) {
  int fd = socket_local_server("oxu:probe_hold", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  if (fd < 0) {
    OXD_LOGE("probe socket failed");
    return;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  append(new oxd_report_generator{fd, kGeneratorFork | kGeneratorWatch, ProbeHold, nullptr,
                                  ProbeAccept});
}

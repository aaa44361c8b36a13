// Clients of the daemon's own configuration socket: the busy-worker query
// and the re-initialisation request of "oxu_oxd --reinit".
#include <sys/socket.h>

#include <cstring>

#include <android-base/unique_fd.h>
#include <cutils/sockets.h>

#include "liboxd.h"
#include "liboxd_priv.h"
#include "oxd_rtt_record.h"

namespace {

constexpr int kReplySeconds = 5;

// Sends one command and reads the reply; false when the daemon cannot be
// reached or closes without a reply.
bool Exchange(uint32_t command, oxd_rtt_record* reply) {
  android::base::unique_fd fd(
      socket_local_client(OXD_RTT_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
  if (fd < 0) {
    LIBOXD_LOGE("cannot reach %s: %s", OXD_RTT_SOCKET_NAME, strerror(errno));
    return false;
  }
  oxd_rtt_record request = {};
  request.command = command;
  if (fop_safe_write(fd.get(), &request, sizeof(request)) < 0) return false;
  int got = fop_safe_read_timeout(fd.get(), reply, sizeof(*reply), kReplySeconds);
  return got == static_cast<int>(sizeof(*reply)) && reply->status == 1;
}

}  // namespace

extern "C" int oxu_exception_running_64(void* buf80) {
  if (buf80 == nullptr) return -1;
  oxd_rtt_record reply = {};
  if (!Exchange(RTT_OXU_GET_EXCEPTION_RUNNING, &reply)) return -1;
  memcpy(buf80, reply.data, 4 * OXD_RTT_WORKER_ENTRY_SIZE);
  return 0;
}

extern "C" int rtt_oxu_reinit(int) {
  oxd_rtt_record reply = {};
  return Exchange(RTT_OXU_REINIT, &reply) ? 0 : 1;
}

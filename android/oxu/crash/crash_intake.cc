// The worker body of one connection on the native-crash socket: who calls,
// what they announce, and which session serves them.
#include "crash_intake.h"

#include <fcntl.h>
#include <poll.h>
#include <selinux/selinux.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "crash_dump_session.h"
#include "crash_peer_check.h"
#include "crash_request.h"
#include "ne_core_session.h"
#include "dashboard.h"
#include "listening_socket.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "report_record.h"

namespace {

constexpr int kRequestWaitMs = 3000;

enum class Peer { kNone, kCoreForwarder, kCrashDump };

// Whether a customer user build with the dynamic check on distrusts the peer.
bool IsRestricted(int pid) {
  if (!oxu_load_is_customer_built() || !oxu_load_is_user_built() ||
      oxd_dynamic_security_check() == 0) {
    return false;
  }
  if (check_socket(pid, nullptr, "u:r:su:s0") == 1) return true;
  if (security_getenforce() != 0) return false;
  return check_socket(pid, "/system", nullptr) != 1 && check_socket(pid, "/vendor", nullptr) != 1 &&
         check_socket(pid, "/apex", nullptr) != 1;
}

Peer ChoosePeer(const char* name, bool restricted) {
  if (!restricted && strcmp(name, "oxu_core_forwar") == 0) return Peer::kCoreForwarder;
  if (strcmp(name, "crash_dump64") == 0) return Peer::kCrashDump;
  if (!restricted && strcmp(name, "crash_dump32") == 0) return Peer::kCrashDump;
  return Peer::kNone;
}

// Reads the request and serves the peer; false when the request is refused.
bool ReadRequest(int connection, oxd_report_record* record) {
  struct ucred cred;
  if (!oxd_peer_credentials(connection, &cred)) {
    OXD_LOGE("cannot get credentials\n");
    return false;
  }
  fcntl(connection, F_SETFL, fcntl(connection, F_GETFL) | O_NONBLOCK);
  struct pollfd ready = {connection, POLLIN, 0};
  if (TEMP_FAILURE_RETRY(poll(&ready, 1, kRequestWaitMs)) != 1 || !(ready.revents & POLLIN)) {
    OXD_LOGE("timed out reading tid (from pid=%d uid=%d)\n", cred.pid, cred.uid);
    return false;
  }
  oxd_crash_request request;
  ssize_t n = TEMP_FAILURE_RETRY(read(connection, &request, sizeof(request)));
  if (n < 0) {
    OXD_LOGE("read failure? %s (pid=%d uid=%d)\n", strerror(errno), cred.pid, cred.uid);
    return false;
  }
  if (n != sizeof(request)) {
    OXD_LOGE("invalid crash request of size %d (from pid=%d uid=%d)\n", static_cast<int>(n),
             cred.pid, cred.uid);
    return false;
  }
  if (request.action != kCrashActionDump) {
    OXD_LOGI("%s: abnormal crash notify", "read_request");
    return false;
  }
  char name[512] = {};
  if (oxu_get_process_name_by_pid(cred.pid, name, sizeof(name)) < 0) {
    OXD_LOGE("%s: can't get %d process name\n", "read_request", cred.pid);
    return false;
  }
  Peer peer = ChoosePeer(name, IsRestricted(cred.pid));
  // The name alone proves nothing: any process can take it.
  if ((peer == Peer::kCoreForwarder &&
       !oxd_crash_peer_is(CrashPeerKind::kCoreForwarder, cred.pid, cred.uid)) ||
      (peer == Peer::kCrashDump && !oxd_crash_peer_is(CrashPeerKind::kCrashDump, cred.pid, cred.uid))) {
    peer = Peer::kNone;
  }
  switch (peer) {
    case Peer::kCoreForwarder:
      // The sessions wait on the connection with poll; reads block no more.
      ne_start(record, connection, request.pid, static_cast<int>(request.signal & 0xffffffffu));
      OXD_LOGI("%s: receive requirement from %s", "read_request", name);
      oxd_ne_core_session(record, connection);
      return true;
    case Peer::kCrashDump:
      memset(record, 0, sizeof(*record));
      OXD_LOGI("%s: receive requirement from %s", "read_request", name);
      if (parse_tombstone(record, connection)) {
        oxd_crash_dump_session(record, connection);
        return true;
      }
      OXD_LOGI("%s: parse tombstone file failed", "read_request");
      {
        char ack = 0;
        if (TEMP_FAILURE_RETRY(write(connection, &ack, 1)) != 1) {
          OXD_LOGE("ack crash_dump fail: %s\n", strerror(errno));
        }
      }
      return false;
    case Peer::kNone:
      break;
  }
  OXD_LOGI("%s: crash msg not from oxu_core_forwarder or crash_dump", "read_request");
  return false;
}

}  // namespace

void handle_request(int connection) {
  OXD_LOGI("handle_request(%d)\n", connection);
  int parent_status = 0;
  dashboard_get_parent_status(&parent_status);
  if (parent_status == 1) {
    OXD_LOGI("parent is quitting. Doesn't handle request any more\n");
    close(connection);
    return;
  }
  auto record = std::make_unique<oxd_report_record>();
  ReadRequest(connection, record.get());
  // Written on every path, the served ones too: the daemon's log readers
  // look for this line at the end of each crash connection.
  OXD_LOGE("%s: return status is fail", "handle_request");
  close(connection);
}

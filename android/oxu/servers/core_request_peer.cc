#include "core_request_peer.h"

#include <sys/stat.h>

#include <string>

#include "oxd_log.h"

namespace {

constexpr uid_t kRootUid = 0;
constexpr uid_t kSystemUid = 1000;

bool AllAre(const std::string& status, const char* key, unsigned long id) {
  unsigned long ids[4];
  if (!oxd_status_ids(status, key, ids)) return false;
  for (unsigned long each : ids) {
    if (each != id) return false;
  }
  return true;
}

// Why peer may not have target's core; "" when it may.
const char* Refusal(const struct ucred& peer, const ProcessHandle& target) {
  if (peer.uid == kRootUid || peer.uid == kSystemUid) return "";
  const std::string status = target.ReadProc("status");
  if (status.empty()) return "its status cannot be read";
  if (!AllAre(status, "Uid", peer.uid)) return "its uids are not all the peer's";
  if (!AllAre(status, "Gid", peer.gid)) return "its gids are not all the peer's";
  // Its /proc files are root's while it is not dumpable.
  struct stat st;
  if (!target.ProcOwner(&st)) return "its status cannot be read";
  if (st.st_uid != peer.uid || st.st_gid != peer.gid) return "it is not dumpable";
  // What was read was of the held process only if it still runs.
  if (!target.alive()) return "it is gone";
  return "";
}

}  // namespace

bool oxd_core_request_allowed(const struct ucred& peer, const ProcessHandle& target) {
  const char* refusal = Refusal(peer, target);
  if (refusal[0] == '\0') return true;
  OXD_LOGE("%s: peer %d (uid %d gid %d) may not have a core of %d: %s", "oxd_process_worker",
           static_cast<int>(peer.pid), static_cast<int>(peer.uid), static_cast<int>(peer.gid),
           static_cast<int>(target.pid()), refusal);
  return false;
}

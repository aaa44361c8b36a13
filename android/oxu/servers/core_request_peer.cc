#include "core_request_peer.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "oxd_log.h"

namespace {

constexpr uid_t kRootUid = 0;
constexpr uid_t kSystemUid = 1000;

// Real, effective, saved and file-system uids of pid all equal uid.
bool AllUidsAre(pid_t pid, uid_t uid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    unsigned long ids[4];
    if (sscanf(line.c_str(), "Uid: %lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) != 4) {
      return false;
    }
    for (unsigned long id : ids) {
      if (id != uid) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool oxd_core_request_allowed(const struct ucred& peer, pid_t target) {
  if (target > 0) {
    if (peer.uid == kRootUid || peer.uid == kSystemUid || peer.pid == target) return true;
    if (AllUidsAre(target, peer.uid)) return true;
  }
  OXD_LOGE("%s: peer %d (uid %d) may not have a core of %d", "oxd_process_worker",
           static_cast<int>(peer.pid), static_cast<int>(peer.uid), static_cast<int>(target));
  return false;
}

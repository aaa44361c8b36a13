#include "namespace_reaper.h"

#include <android-base/file.h>
#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <memory>

namespace qv_android {

std::string MountNamespaceOf(pid_t pid) {
  std::string link;
  if (!android::base::Readlink("/proc/" + std::to_string(pid) + "/ns/mnt", &link)) return "";
  return link;
}

int KillNamespaceMembers(const std::string& mount_ns, pid_t spare_pid) {
  if (mount_ns.empty()) return 0;
  int total = 0;
  // A member may fork while we scan; a later round catches its children.
  for (int round = 0; round < 100; ++round) {
    int found = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) break;
    while (struct dirent* e = readdir(proc.get())) {
      char* end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == spare_pid) continue;
      if (MountNamespaceOf(static_cast<pid_t>(pid)) != mount_ns) continue;
      if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++found;
    }
    total += found;
    if (found == 0) break;
  }
  return total;
}

}  // namespace qv_android

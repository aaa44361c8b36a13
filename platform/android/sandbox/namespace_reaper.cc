#include "namespace_reaper.h"

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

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
    std::vector<android::base::unique_fd> victims;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) break;
    while (struct dirent* e = readdir(proc.get())) {
      char* end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == spare_pid) continue;
      // The pidfd pins one process: checked and signalled through it, a pid
      // reused meanwhile by some other process can never be hit.
      android::base::unique_fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
      if (pidfd < 0 || MountNamespaceOf(static_cast<pid_t>(pid)) != mount_ns) continue;
      if (syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0) {
        victims.push_back(std::move(pidfd));
      }
    }
    if (victims.empty()) break;
    total += static_cast<int>(victims.size());
    // A pidfd turns readable when its process has ended.
    for (const auto& pidfd : victims) {
      struct pollfd p = {pidfd.get(), POLLIN, 0};
      poll(&p, 1, 10000);
    }
  }
  return total;
}

}  // namespace qv_android

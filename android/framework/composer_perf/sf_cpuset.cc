/*
 * Tests whether cpusets are mounted and moves a thread between them by writing its decimal id to
 * the target's tasks file.
 */
#include "sf_cpuset.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <android-base/unique_fd.h>

#include "composer_perf/sf_cpu_kernel.h"

namespace android {

bool sfCpusetsEnabled() { return access("/dev/cpuset/tasks", F_OK) == 0; }

int sfSetCpusetPolicy(pid_t tid, int policy) {
  const char* path = nullptr;
  switch (policy) {
    case kCpusetForeground: path = "/dev/cpuset/foreground/tasks"; break;
    case kCpusetSystem: path = "/dev/cpuset/system-background/tasks"; break;
    default: return -EINVAL;
  }
  // Without O_CREAT a missing cpuset fails with -ENOENT, and unique_fd closes the descriptor on
  // every return below.
  android::base::unique_fd fd(open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd < 0) return -errno;
  const std::string text = std::to_string(tid);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -errno;
  return 0;
}

}  // namespace android

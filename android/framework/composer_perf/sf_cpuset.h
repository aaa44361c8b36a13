// The cpuset moves the policy needs from the platform's process-group layer:
// whether cpusets are mounted, and moving one thread into the foreground (1)
// or system (2) cpuset by writing its id into that cpuset's "tasks" file.
#ifndef COMPOSER_PERF_SF_CPUSET_H_
#define COMPOSER_PERF_SF_CPUSET_H_

#include <sys/types.h>

namespace android {

bool sfCpusetsEnabled();
// 0 on success, -errno on failure (unknown policy: -EINVAL).
int sfSetCpusetPolicy(pid_t tid, int policy);

}  // namespace android

#endif  // COMPOSER_PERF_SF_CPUSET_H_

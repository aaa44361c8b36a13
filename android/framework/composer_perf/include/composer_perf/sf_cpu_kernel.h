// The one seam between the policy and the kernel/platform: the frame-tracking
// node, the scheduler's attribute calls, cpuset moves, the monotonic clock and
// the trace. The device implementation makes the real calls; a test installs
// its own to script the driver's answers and record what was applied.
#ifndef COMPOSER_PERF_SF_CPU_KERNEL_H_
#define COMPOSER_PERF_SF_CPU_KERNEL_H_

#include <stdint.h>
#include <sys/types.h>

#include <cstddef>

namespace android {

// The scheduler's attribute record (size 56 with the utilisation clamps).
struct SchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
  uint32_t sched_util_min;
  uint32_t sched_util_max;
};
static_assert(sizeof(SchedAttr) == 56);
static_assert(offsetof(SchedAttr, sched_util_min) == 48);

inline constexpr uint64_t kSchedFlagKeepPolicy = 0x08;
inline constexpr uint64_t kSchedFlagKeepParams = 0x10;
inline constexpr uint64_t kSchedFlagUtilClampMin = 0x20;

inline constexpr int kCpusetForeground = 1;
inline constexpr int kCpusetSystem = 2;

class SfCpuKernel {
 public:
  virtual ~SfCpuKernel() = default;
  // open(2) read-only; -1 on failure.
  virtual int openNode(const char* path) = 0;
  virtual void closeNode(int fd) = 0;
  // ioctl(2) with a pointer argument; <0 on failure.
  virtual int ioctlNode(int fd, unsigned long request, void* arg) = 0;
  virtual int getSchedAttr(pid_t tid, SchedAttr* attr) = 0;
  virtual int setSchedAttr(pid_t tid, SchedAttr* attr) = 0;
  virtual bool cpusetsEnabled() = 0;
  virtual int setCpusetPolicy(pid_t tid, int policy) = 0;
  virtual int64_t monotonicNs() = 0;
  virtual bool traceEnabled() = 0;
  virtual void traceBegin(const char* name) = 0;
  virtual void traceEnd() = 0;
  virtual void traceCounter(const char* name, int64_t value) = 0;
};

// The implementation in use: the device one unless a test installed another
// (nullptr restores the device one). Install before creating a policy.
SfCpuKernel& sfCpuKernel();
void setSfCpuKernel(SfCpuKernel* kernel);

}  // namespace android

#endif  // COMPOSER_PERF_SF_CPU_KERNEL_H_

// The device side of the kernel seam: the real system calls.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Must come before cutils/trace.h, which otherwise falls back to its own default tag.
#define ATRACE_TAG ATRACE_TAG_GRAPHICS
#include <cutils/trace.h>

#include "composer_perf/sf_cpu_kernel.h"
#include "sf_cpuset.h"

namespace android {
namespace {

class DeviceKernel : public SfCpuKernel {
 public:
  int openNode(const char* path) override { return open(path, O_RDONLY | O_CLOEXEC); }
  void closeNode(int fd) override { close(fd); }
  int ioctlNode(int fd, unsigned long request, void* arg) override {
    return ioctl(fd, request, arg);
  }
  // Passing the record's size tells the kernel how much it may write. Failure is -1 with errno
  // set, which uclamp_task logs.
  int getSchedAttr(pid_t tid, SchedAttr* attr) override {
    return static_cast<int>(syscall(SYS_sched_getattr, tid, attr, sizeof(*attr), 0));
  }
  int setSchedAttr(pid_t tid, SchedAttr* attr) override {
    return static_cast<int>(syscall(SYS_sched_setattr, tid, attr, 0));
  }
  bool cpusetsEnabled() override { return sfCpusetsEnabled(); }
  int setCpusetPolicy(pid_t tid, int policy) override { return sfSetCpusetPolicy(tid, policy); }
  // Seconds are widened before the multiplication: 2 s and 5 ns give 2,000,000,005.
  int64_t monotonicNs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  bool traceEnabled() override { return ATRACE_ENABLED(); }
  void traceBegin(const char* name) override { ATRACE_BEGIN(name); }
  void traceEnd() override { ATRACE_END(); }
  void traceCounter(const char* name, int64_t value) override { ATRACE_INT64(name, value); }
};

SfCpuKernel* gInstalled = nullptr;

}  // namespace

// The device kernel is built on first use, and the choice is made again on each call.
SfCpuKernel& sfCpuKernel() {
  static DeviceKernel device;
  return gInstalled != nullptr ? *gInstalled : device;
}

// The pointer is plain and not owned: set it while no policy thread is running, and keep the
// object alive while installed.
void setSfCpuKernel(SfCpuKernel* kernel) { gInstalled = kernel; }

}  // namespace android

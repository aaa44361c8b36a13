/*
 * Keeps one process-wide table of function pointers, filled with thin wrappers over ioctl and raw
 * syscalls, through which callers reach the kernel. The wrappers return -1 with errno set on
 * failure, and callers read errno, so a replacement function must do the same.
 */
#include "kernel_calls.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quor_runtime {
namespace {

int RealIoctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

int RealPidfdOpen(pid_t pid, unsigned int flags) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
}

int RealPidfdSendSignal(int pidfd, int sig, siginfo_t* info, unsigned int flags) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

ssize_t RealProcessMadvise(int pidfd, const struct iovec* vec, size_t count, int advice,
                           unsigned int flags) {
  return syscall(SYS_process_madvise, pidfd, vec, count, advice, flags);
}

KernelCalls g_calls = {RealIoctl, RealPidfdOpen, RealPidfdSendSignal, RealProcessMadvise};

}  // namespace

const KernelCalls& kernel_calls() { return g_calls; }

KernelCalls SetKernelCallsForTest(const KernelCalls& calls) {
  // Copied before the overwrite, so the caller can later put the old table back. References from
  // kernel_calls() see the swap, which takes no lock.
  const KernelCalls previous = g_calls;
  g_calls = calls;
  return previous;
}

}  // namespace quor_runtime

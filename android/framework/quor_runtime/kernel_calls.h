// The system calls of the library that reach kernel pieces a test machine
// lacks or must not be driven for real (the scheduler-boost driver, page
// advice on another process). Production uses the real calls; a test swaps
// the table through this one seam and records what reached it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace quor_runtime {

struct KernelCalls {
  int (*ioctl)(int fd, unsigned long request, void* arg);
  int (*pidfd_open)(pid_t pid, unsigned int flags);
  int (*pidfd_send_signal)(int pidfd, int sig, siginfo_t* info, unsigned int flags);
  ssize_t (*process_madvise)(int pidfd, const struct iovec* vec, size_t count, int advice,
                             unsigned int flags);
};

// The table in use.
const KernelCalls& kernel_calls();
// Replaces the table; returns the previous one.
KernelCalls SetKernelCallsForTest(const KernelCalls& calls);

}  // namespace quor_runtime

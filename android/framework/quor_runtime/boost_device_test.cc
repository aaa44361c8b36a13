// The boost device calls reach the driver with the fixed command and
// argument, and a negative descriptor reaches nothing.
#include "boost_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel_calls.h"

namespace quor_runtime {
namespace {

// Swaps the ioctl entry of the kernel call table for a recorder, makes calls with valid and
// negative descriptors, and compares the recorded list. Equality ignores the argument's contents
// when none was passed.
struct IoctlCall {
  int fd;
  unsigned long request;
  bool has_arg;
  TaskBoostArg arg;
  bool operator==(const IoctlCall& o) const {
    return fd == o.fd && request == o.request && has_arg == o.has_arg &&
           (!has_arg || (arg.a == o.arg.a && arg.b == o.arg.b));
  }
};

std::vector<IoctlCall> g_ioctls;

int RecordIoctl(int fd, unsigned long request, void* arg) {
  IoctlCall call{fd, request, arg != nullptr, {}};
  // Copied at once, because the caller's argument is on its stack and gone after the call.
  if (arg != nullptr) call.arg = *static_cast<TaskBoostArg*>(arg);
  g_ioctls.push_back(call);
  return -1;
}

TEST(BoostDeviceTest, CallsReachTheDriver) {
  // The parts are 0x40000000, 0x80000, 0x5500 and 7, which add up to 0x40085507.
  static_assert(kTaskBoost == ((1UL << 30) | (8UL << 16) | ('U' << 8) | 7));
  KernelCalls calls = kernel_calls();
  calls.ioctl = RecordIoctl;
  const KernelCalls previous = SetKernelCallsForTest(calls);

  IoctlBoostDevice(5, 0x1234);
  BoostTask(6, 100, -7);
  IoctlBoostDevice(-1, 0x1234);
  BoostTask(-2, 1, 2);
  // The table is restored before the check.
  SetKernelCallsForTest(previous);

  const std::vector<IoctlCall> expected = {
      {5, 0x1234, false, {}},
      {6, 0x40085507, true, {100, -7}},
  };
  EXPECT_EQ(g_ioctls, expected);
}

}  // namespace
}  // namespace quor_runtime

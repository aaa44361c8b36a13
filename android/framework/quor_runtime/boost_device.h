// Calls on the scheduler-boost device. What its commands mean is the
// driver's business; only the calls are fixed. A negative descriptor makes
// no call; results are dropped.
#pragma once

#include <cstdint>

namespace quor_runtime {

// Write direction, type 'U', number 7, an argument of two 32-bit ints.
constexpr unsigned long kTaskBoost = 0x40085507;
struct TaskBoostArg {
  int32_t a;
  int32_t b;
};
static_assert(sizeof(TaskBoostArg) == 8, "the driver reads two 32-bit ints");

void IoctlBoostDevice(int fd, int cmd);
void BoostTask(int fd, int32_t a, int32_t b);

}  // namespace quor_runtime

/*
 * Passes boost commands to the driver through the replaceable kernel_calls() table; BoostTask's
 * argument lives only during the call.
 */
#include "boost_device.h"

#include "kernel_calls.h"

namespace quor_runtime {

void IoctlBoostDevice(int fd, int cmd) {
  if (fd >= 0) kernel_calls().ioctl(fd, static_cast<unsigned int>(cmd), nullptr);
}

void BoostTask(int fd, int32_t a, int32_t b) {
  if (fd < 0) return;
  TaskBoostArg arg{a, b};
  kernel_calls().ioctl(fd, kTaskBoost, &arg);
}

}  // namespace quor_runtime

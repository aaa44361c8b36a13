// Device form of the driver seam: plain open and ioctl.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "exception_driver.h"

android::base::unique_fd oxd_driver_open(const char* node) {
  return android::base::unique_fd(TEMP_FAILURE_RETRY(open(node, O_RDONLY | O_CLOEXEC)));
}

int oxd_driver_request(int fd, unsigned long request, void* arg, size_t) {
  return ioctl(fd, request, arg);
}

int oxd_driver_request_value(int fd, unsigned long request, unsigned long value) {
  return ioctl(fd, request, value);
}

/*
 * Reads the kernel banner from /proc/version in one read and cuts the version number out of it by
 * position, so a failed open or read leaves the caller's buffer untouched.
 */
#include "kernel_version.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <android-base/unique_fd.h>

#include "dumpstate_log.h"

namespace {

constexpr size_t kVersionStart = 14;  // after "Linux version "

}  // namespace

void oxd_parse_kernel_version(std::string_view banner, char* buffer, size_t capacity) {
  if (capacity == 0) return;
  size_t first = banner.find('.');
  size_t second = first == std::string_view::npos ? first : banner.find('.', first + 1);
  size_t end = second;
  // Without a second '.', the banner's last character is dropped: "Linux version 6\n" has 16
  // characters, so end is 15 and "6" remains.
  if (end == std::string_view::npos) end = banner.empty() ? 0 : banner.size() - 1;
  std::string version;
  // For "Linux version 5.10.43" the second '.' is at 18, giving four characters, "5.10". An end at
  // or before 14 leaves the version empty; unchecked, the subtraction would wrap.
  if (end > kVersionStart) version = std::string(banner.substr(kVersionStart, end - kVersionStart));
  snprintf(buffer, capacity, "%s", version.c_str());
}

int current_load_kernel_version(char* buffer, size_t capacity) {
  android::base::unique_fd fd(open("/proc/version", O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    DS_LOGE("%s: Could not open file /proc/version %s\n", "current_load_kernel_version",
            strerror(errno));
    return -1;
  }
  char text[1025] = {};
  ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), text, 1024));
  if (n < 0) {
    DS_LOGE("%s: Could not read file /proc/version %s\n", "current_load_kernel_version",
            strerror(errno));
    return -1;
  }
  oxd_parse_kernel_version(std::string_view(text, static_cast<size_t>(n)), buffer, capacity);
  return 0;
}

/*
 * Finds a process's label by trying two files in turn, the label folder's and then the kernel's
 * attribute file, through one shared reader. The caller owns the returned string, which is
 * allocated only on success.
 */
#include <android_selinux/label.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <android-base/unique_fd.h>

namespace {

// The kernel's attribute text is short; a longer file is not a label.
constexpr size_t kLabelMax = 4096;

int ReadLabel(const std::string& path, char** context) {
  android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd < 0) return -1;
  char buf[kLabelMax];
  ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buf, sizeof(buf)));
  if (n < 0) return -1;
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) --n;
  // A file with nothing but newlines or NULs counts as missing, so an empty label file still leads
  // to the kernel's attribute.
  if (n == 0) {
    errno = ENOENT;
    return -1;
  }
  *context = strndup(buf, static_cast<size_t>(n));
  return *context == nullptr ? -1 : 0;
}

}  // namespace

extern "C" int getpidcon(pid_t pid, char** context) {
  if (context == nullptr || pid <= 0) {
    errno = EINVAL;
    return -1;
  }
  const std::string id = std::to_string(pid);
  if (ReadLabel(std::string(qv_android::kSelinuxLabelFolder) + "/" + id, context) == 0) return 0;
  return ReadLabel("/proc/" + id + "/attr/current", context);
}

#include <android_selinux/enforce.h>

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

extern "C" int security_getenforce(void) {
  android::base::unique_fd fd(open(qv_android::kSelinuxEnforceFile, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return -1;
  char buf[8];
  ssize_t n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)));
  if (n < 0) return -1;
  // selinuxfs writes the digit alone; a written file may end in a newline.
  if ((n == 1 || (n == 2 && buf[1] == '\n')) && (buf[0] == '0' || buf[0] == '1')) {
    return buf[0] - '0';
  }
  errno = EINVAL;
  return -1;
}

namespace qv_android {

bool SelinuxIsEnforcing() { return security_getenforce() != 0; }

}  // namespace qv_android

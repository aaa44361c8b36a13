#include "file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

bool oxd_set_mode_fd(int fd, mode_t mode, uid_t owner, gid_t group) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  // A second name could be a hard link to a file the daemon never made.
  if (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) return false;
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      fchown(fd, owner, group) != 0) {
    return false;
  }
  // After the owner: a change of owner clears the set-id bits.
  return fchmod(fd, mode) == 0;
}

namespace {

// A folder or a regular file of one name at path, never what a link there
// points at; invalid otherwise.
android::base::unique_fd OpenChangeable(const std::string& path) {
  android::base::unique_fd fd(TEMP_FAILURE_RETRY(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
  struct stat st;
  if (fd < 0 || fstat(fd.get(), &st) != 0) return android::base::unique_fd();
  // A second name could be a hard link to a file the daemon never made.
  if (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink == 1)) {
    return android::base::unique_fd();
  }
  return fd;
}

}  // namespace

bool oxd_set_mode(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
  android::base::unique_fd fd = OpenChangeable(path);
  return oxd_set_mode_fd(fd.get(), mode, owner, group);
}

bool oxd_set_owner(const std::string& path, uid_t owner, gid_t group) {
  android::base::unique_fd fd = OpenChangeable(path);
  return fd >= 0 && fchown(fd.get(), owner, group) == 0;
}

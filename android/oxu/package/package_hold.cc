#include "package_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <android-base/unique_fd.h>

#include "liboxd.h"
#include "package_open.h"

using android::base::unique_fd;

namespace {

// One package per process at a time: a new hold releases the old one.
unique_fd& HeldFolder() {
  static unique_fd* held = new unique_fd;
  return *held;
}

unique_fd OpenFolder(const std::string& path) {
  return unique_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

bool oxd_hold_package_folder(const std::string& folder) {
  unique_fd fd = OpenFolder(folder);
  if (fd < 0 || TEMP_FAILURE_RETRY(flock(fd.get(), LOCK_SH)) != 0) return false;
  // The cleaner may have removed the folder between its creation and the
  // lock: a removed folder has no links left.
  struct stat st = {};
  if (fstat(fd.get(), &st) != 0 || st.st_nlink == 0) return false;
  HeldFolder() = std::move(fd);
  return true;
}

bool oxd_remove_unheld_packages(const std::string& temp) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(temp.c_str()), closedir);
  if (!dir) return true;
  bool all = true;
  while (struct dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = temp + "/" + name;
    unique_fd fd = OpenFolder(path);
    if (fd >= 0 && flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      all = false;  // a worker is filling it
      continue;
    }
    // Removed while locked, so a worker that locks it afterwards sees it gone.
    if (fd >= 0) {
      all = oxd_remove_package(path) && all;
    } else {
      unlink(path.c_str());
    }
  }
  if (all) rmdir(temp.c_str());
  return all;
}

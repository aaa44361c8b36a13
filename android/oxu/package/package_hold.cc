#include "package_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

// Whether the folder held by fd is held by no process: a worker's shared
// hold refuses this exclusive one. Given back at once.
bool Unheld(const unique_fd& fd) {
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  flock(fd.get(), LOCK_UN);
  return true;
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

std::string oxd_left_package_of(const std::string& package, gid_t app) {
  const std::string temp = package.substr(0, package.rfind('/'));
  struct stat own = {};
  if (stat(package.c_str(), &own) != 0) return "";
  unique_fd temp_fd = OpenFolder(temp);
  const int listing = temp_fd >= 0 ? fcntl(temp_fd.get(), F_DUPFD_CLOEXEC, 0) : -1;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(listing >= 0 ? fdopendir(listing) : nullptr, closedir);
  if (!dir) {
    if (listing >= 0) close(listing);
    return "";
  }
  while (struct dirent* entry = readdir(dir.get())) {
    struct stat st = {};
    if (fstatat(temp_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_gid != app || st.st_uid != geteuid() ||
        (st.st_dev == own.st_dev && st.st_ino == own.st_ino) ||
        strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    unique_fd fd(openat(temp_fd.get(), entry->d_name,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd >= 0 && Unheld(fd)) return temp + "/" + entry->d_name;
  }
  return "";
}

#include "package_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <android-base/unique_fd.h>

#include "liboxd.h"
#include "oxd_log.h"
#include "package_open.h"

using android::base::unique_fd;

namespace {

// The uid a package was made for, on the package folder itself: it lasts
// as long as the folder, whatever a removal takes out of it, and only
// root may write it (no one else may write the folder).
constexpr char kPeerMark[] = "user.oxu.peer_uid";

// One package per process at a time: a new hold releases the old one.
struct Held {
  unique_fd fd;
  std::string path;
};
Held& HeldFolder() {
  static Held* held = new Held;
  return *held;
}

unique_fd OpenFolder(const std::string& path) {
  return unique_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Takes the folder held by fd for its removal: an exclusive lock, which a
// worker's shared hold refuses. Kept until fd is closed.
bool TakeUnheld(const unique_fd& fd) { return flock(fd.get(), LOCK_EX | LOCK_NB) == 0; }

}  // namespace

bool oxd_hold_package_folder(const std::string& folder) {
  unique_fd fd = OpenFolder(folder);
  if (fd < 0 || TEMP_FAILURE_RETRY(flock(fd.get(), LOCK_SH)) != 0) return false;
  // The cleaner may have removed the folder between its creation and the
  // lock: a removed folder has no links left.
  struct stat st = {};
  if (fstat(fd.get(), &st) != 0 || st.st_nlink == 0) return false;
  HeldFolder() = {std::move(fd), folder};
  return true;
}

void oxd_package_placed() { HeldFolder() = {}; }

void oxd_remove_unplaced_package() {
  Held& held = HeldFolder();
  struct stat st = {};
  if (held.fd < 0 || fstat(held.fd.get(), &st) != 0 || st.st_nlink == 0) return;
  OXD_LOGE("%s: %s was not placed: removed", "oxd_remove_unplaced_package", held.path.c_str());
  // Removed while still held, so the cleaner does not take it meanwhile.
  oxd_remove_package(held.path);
  held = {};
}

bool oxd_remove_unheld_packages(const std::string& temp) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(temp.c_str()), closedir);
  if (!dir) return true;
  bool all = true;
  std::vector<std::string> unfinished;
  // One turn of a removal: removed while locked, so a worker that locks it
  // afterwards sees it gone.
  auto turn = [&](const std::string& name, std::vector<std::string>* again) {
    const std::string path = temp + "/" + name;
    unique_fd fd = OpenFolder(path);
    if (fd < 0) {
      if (errno != ENOENT) unlink(path.c_str());
      return;
    }
    if (!TakeUnheld(fd)) {
      all = false;  // a worker is filling it
      return;
    }
    switch (oxd_remove_package_turn(path)) {
      case RemovalTurn::kRemoved:
        return;
      case RemovalTurn::kUnfinished:
        again->push_back(name);
        return;
      case RemovalTurn::kLeft:
        oxd_log_left_package(path);
        all = false;
        return;
    }
  };
  while (struct dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") turn(name, &unfinished);
  }
  // Round after round until every tree is gone or left: no peer can add to
  // a package, so the rounds end.
  while (!unfinished.empty()) {
    std::vector<std::string> again;
    for (const std::string& name : unfinished) turn(name, &again);
    unfinished = std::move(again);
  }
  if (all) rmdir(temp.c_str());
  return all;
}

bool oxd_mark_package_for(const std::string& package, uid_t uid) {
  unique_fd fd = OpenFolder(package);
  const std::string mark = std::to_string(uid);
  return fd >= 0 && fsetxattr(fd.get(), kPeerMark, mark.data(), mark.size(), 0) == 0;
}

std::string oxd_left_package_of(const std::string& package, uid_t app) {
  const std::string temp = package.substr(0, package.rfind('/'));
  const std::string mark = std::to_string(app);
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
        !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_dev == own.st_dev && st.st_ino == own.st_ino) ||
        strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    unique_fd fd(openat(temp_fd.get(), entry->d_name,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    char marked[16] = {};
    if (fd < 0 ||
        fgetxattr(fd.get(), kPeerMark, marked, sizeof(marked)) != static_cast<ssize_t>(mark.size()) ||
        mark.compare(0, mark.size(), marked, mark.size()) != 0 || !TakeUnheld(fd)) {
      continue;
    }
    // Found: taken, and removed while locked; only what cannot be removed
    // stays (reported once already, when it was left).
    const std::string path = temp + "/" + entry->d_name;
    if (!oxd_remove_whole(path)) return path;
  }
  return "";
}

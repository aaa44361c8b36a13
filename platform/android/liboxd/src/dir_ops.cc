// Folder helpers.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "liboxd.h"
#include "liboxd_priv.h"

namespace {

int MakeOne(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) {
    chmod(path.c_str(), mode);  // not narrowed by the umask
    return 0;
  }
  return errno == EEXIST && dir_is_exist(path.c_str()) ? 0 : -1;
}

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

}  // namespace

extern "C" int dop_create_dirs(const char* path, mode_t mode, int recursive) {
  if (path == nullptr || *path == '\0') return -1;
  std::string full(path);
  if (recursive) {
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
      if (MakeOne(full.substr(0, slash), mode) != 0) return -1;
    }
  }
  return MakeOne(full, mode);
}

// On this machine there are no SELinux labels to restore.
extern "C" int dop_create_dirs_relabel(const char* path, mode_t mode, int recursive) {
  return dop_create_dirs(path, mode, recursive);
}

extern "C" int dop_delete_dir(const char* path) {
  if (path == nullptr || *path == '\0' || std::string(path) == "/") return -1;
  // FTW_PHYS: a planted symbolic link is removed, never followed.
  return nftw(path, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0 ? 0 : -1;
}

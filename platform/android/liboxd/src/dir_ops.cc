// Folder helpers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "liboxd.h"
#include "liboxd_priv.h"

namespace {

// Deeper folders are left in place: each level holds one descriptor.
constexpr int kMaxDepth = 96;
// A folder still not empty after this many passes is being filled by
// someone else while it is removed: it is left.
constexpr int kMaxPasses = 8;

int MakeOne(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) {
    chmod(path.c_str(), mode);  // not narrowed by the umask
    return 0;
  }
  return errno == EEXIST && dir_is_exist(path.c_str()) ? 0 : -1;
}

// Opens name in parent as a folder: never through a link, and only on the
// file system the removal started on.
int OpenFolderAt(int parent, const char* name, dev_t device) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st = {};
  if (fstat(fd, &st) != 0 || st.st_dev != device) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

bool RemoveAt(int parent, const char* name, dev_t device, int depth);

// Empties the folder held by fd. Every name is taken relative to the held
// folder: a name swapped for a link meanwhile is removed as the link, and
// what was moved out of the folder is no longer reached.
bool EmptyFolder(int fd, dev_t device, int depth) {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
      if (listing >= 0) close(listing);
      return false;
    }
    rewinddir(dir);
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    if (names.empty()) return true;
    bool all = true;
    for (const std::string& name : names) {
      if (!RemoveAt(fd, name.c_str(), device, depth + 1)) all = false;
    }
    if (all) return true;
  }
  return false;
}

// Removes name in parent: a folder with everything in it, anything else
// (a link included) as the name alone.
bool RemoveAt(int parent, const char* name, dev_t device, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth >= kMaxDepth) return false;
  int fd = OpenFolderAt(parent, name, device);
  if (fd < 0) {
    // Replaced by something that is not a folder since the first try.
    if (errno == ENOTDIR || errno == ELOOP) return unlinkat(parent, name, 0) == 0;
    return errno == ENOENT;
  }
  const bool emptied = EmptyFolder(fd, device, depth);
  close(fd);
  if (!emptied) return false;
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  // The name now stands for something else (a link swapped in): that is
  // removed as it is, never followed.
  return (errno == ENOTDIR) && unlinkat(parent, name, 0) == 0;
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

// The tree is removed through descriptors of its folders alone: from the
// folder holding it down, each name is opened or removed relative to the
// folder it was found in, never through a link, never across a mount. A
// folder another user swaps for a link while the removal runs costs that
// user its own files only.
extern "C" int dop_delete_dir(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  std::string full(path);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  const size_t slash = full.rfind('/');
  const std::string parent_path =
      slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (name.empty() || name == "/" || name == "." || name == "..") return -1;
  int parent = open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  struct stat st = {};
  bool removed = false;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    removed = RemoveAt(parent, name.c_str(), st.st_dev, 0);
  }
  close(parent);
  return removed ? 0 : -1;
}

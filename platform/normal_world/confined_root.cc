#include "confined_root.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace nw {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The path's components without empty ones and ".". false for "..".
bool split(std::string const &path, std::vector<std::string> *parts) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    if (c == "..") return false;
    if (!c.empty() && c != ".") parts->push_back(c);
    i = j + 1;
  }
  return true;
}

}  // namespace

Confined_root::~Confined_root() {
  if (root_ >= 0) ::close(root_);
}

int Confined_root::parent(std::string const &path, std::string *name) const {
  if (path.size() >= PATH_MAX) return -ENAMETOOLONG;
  std::vector<std::string> parts;
  if (!split(path, &parts)) return -EACCES;
  int fd = ::openat(root_, ".", kDirFlags);
  if (fd < 0) return -errno;
  name->clear();
  if (parts.empty()) return fd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_NOFOLLOW: a link in the middle of the path is refused (ELOOP or
    // ENOTDIR), never followed out of the folder.
    int next = ::openat(fd, parts[i].c_str(), kDirFlags);
    int err = errno;
    ::close(fd);
    if (next < 0) return -err;
    fd = next;
  }
  *name = parts.back();
  return fd;
}

int Confined_root::open(std::string const &path, int flags, unsigned mode) const {
  std::string name;
  int dir = parent(path, &name);
  if (dir < 0) return dir;
  int fd = ::openat(dir, name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  int err = errno;
  ::close(dir);
  return fd < 0 ? -err : fd;
}

}  // namespace nw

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
  Unique_fd dir(::openat(root_, ".", kDirFlags));
  if (!dir.ok()) return -errno;
  name->clear();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_NOFOLLOW: a link in the middle of the path is refused (ELOOP or
    // ENOTDIR), never followed out of the folder.
    Unique_fd next(::openat(dir.get(), parts[i].c_str(), kDirFlags));
    if (!next.ok()) return -errno;
    dir.reset(next.release());
  }
  if (!parts.empty()) *name = parts.back();
  return dir.release();
}

int Confined_root::open(std::string const &path, int flags, unsigned mode) const {
  std::string name;
  Unique_fd dir(parent(path, &name));
  if (!dir.ok()) return dir.release();
  int fd = ::openat(dir.get(), name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  return fd < 0 ? -errno : fd;
}

}  // namespace nw

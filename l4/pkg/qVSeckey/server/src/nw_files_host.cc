// The normal world's file system on the host: its paths under the directory
// named by the setting QVSECKEY_NW_ROOT, which plays the normal-world
// agent's file system. Without the setting every call fails, as the file
// client does before the normal world has announced its file page.
// Stands in for the normal-world file client until the key server links it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "nw_files.h"

namespace seckey {

namespace {

class Host_nw_files : public Nw_files {
 public:
  Host_nw_files() {
    char const *r = getenv("QVSECKEY_NW_ROOT");
    if (r && *r) root_ = r;
  }

  int open(char const *path, int flags, unsigned mode) override {
    std::string p;
    if (!host_path(path, &p)) return -1;
    int host_flags = (flags & 3) | O_CLOEXEC | O_NOFOLLOW;
    if (flags & kNwCreate) host_flags |= O_CREAT;
    if (flags & kNwAppend) host_flags |= O_APPEND;
    if (flags & kNwDsync) host_flags |= O_DSYNC;
    return ::open(p.c_str(), host_flags, mode);
  }
  int read(int fd, void *buf, size_t len) override { return int(::read(fd, buf, len)); }
  int write(int fd, void const *buf, size_t len) override {
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd, static_cast<char const *>(buf) + done, len - done);
      if (n <= 0) return done ? int(done) : -1;
      done += size_t(n);
    }
    return int(done);
  }
  int close(int fd) override { return ::close(fd); }
  int unlink(char const *path) override {
    std::string p;
    return host_path(path, &p) ? ::unlink(p.c_str()) : -1;
  }
  long size(int fd) override {
    struct stat st;
    return fstat(fd, &st) == 0 ? long(st.st_size) : -1;
  }

 private:
  bool host_path(char const *path, std::string *out) const {
    if (root_.empty() || !path || path[0] != '/') return false;
    *out = root_ + path;
    return true;
  }

  std::string root_;
};

}  // namespace

Nw_files &nw_files() {
  static Host_nw_files files;
  return files;
}

}  // namespace seckey

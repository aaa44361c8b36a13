// The normal world's files through the normal-world file client (libvfs):
// each call is carried out by the normal world's agent in its file page,
// under the semaphore all TEE tasks share. Before the normal world has
// announced its page every call fails.
#include <orlo_vfs.h>

#include <climits>

#include "nw_files.h"

namespace seckey {

namespace {

class Vfs_nw_files : public Nw_files {
 public:
  int open(char const *path, int flags, unsigned mode) override { return ORLO_VFS_open(path, flags, int(mode)); }
  // The client takes int counts; a larger request is refused rather than
  // cut short.
  int read(int fd, void *buf, size_t len) override {
    return len > size_t(INT_MAX) ? -1 : ORLO_VFS_read(fd, buf, int(len));
  }
  int write(int fd, void const *buf, size_t len) override {
    return len > size_t(INT_MAX) ? -1 : ORLO_VFS_write(fd, buf, int(len));
  }
  int close(int fd) override { return ORLO_VFS_close(fd); }
  int unlink(char const *path) override { return ORLO_VFS_unlink(path); }
  long size(int fd) override { return ORLO_VFS_size(fd); }
};

}  // namespace

Nw_files &nw_files() {
  static Vfs_nw_files files;
  return files;
}

}  // namespace seckey

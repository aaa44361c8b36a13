// The normal-world file calls through the file client (libvfs). Each call
// keeps the errno it left (error()), taken with it under the server's one
// lock of normal-world calls; the block layer's lock covers the object.
#pragma once

#include "sst_nw_call.h"
#include "sst_nw_vfs.h"

namespace sst {

class Libvfs_client : public Nw_vfs {
 public:
  int open(char const *path, int flags, int mode) override;
  int close(int fd) override;
  int read(int fd, void *buf, uint32_t len) override;
  int write(int fd, void const *buf, uint32_t len) override;
  int lseek(int fd, int32_t offset, int whence) override;
  int mkdir(char const *path, int mode) override;
  int ioctl(int fd, int request, void *arg) override;
  int setprop(char const *name, char const *value) override;
  int error() override;

 private:
  int kept(Nw_outcome<int> const &o);
  int error_ = 0;
};

}  // namespace sst

/*
 * Carries out normal-world file calls, one at a time. Each method hands its call to nw_call, which
 * makes it and reads its errno under one lock, then passes the outcome to kept, which stores the
 * errno and returns the value. error() therefore tells of the latest call on this object and has
 * to be read before the next one.
 */
#include "sst_nw_vfs_client.h"

#include <orlo_vfs.h>
#include <stddef.h>

namespace sst {

// The RPMB node's frame argument travels as the file client's {len, data}.
static_assert(sizeof(Nw_ioctl_buf) == sizeof(vfs_ioctl_arg) && offsetof(Nw_ioctl_buf, data) ==
              offsetof(vfs_ioctl_arg, data), "ioctl argument layout");

int Libvfs_client::open(char const *path, int flags, int mode) {
  return kept(nw_call([&] { return ORLO_VFS_open(path, flags, mode); }, nw_negative));
}
// Here any nonzero result counts as a failure, not just a negative one.
int Libvfs_client::close(int fd) { return kept(nw_call([&] { return ORLO_VFS_close(fd); }, nw_nonzero)); }
int Libvfs_client::read(int fd, void *buf, uint32_t len) {
  return kept(nw_call([&] { return ORLO_VFS_read(fd, buf, int(len)); }, nw_negative));
}
int Libvfs_client::write(int fd, void const *buf, uint32_t len) {
  return kept(nw_call([&] { return ORLO_VFS_write(fd, buf, int(len)); }, nw_negative));
}
int Libvfs_client::lseek(int fd, int32_t offset, int whence) {
  return kept(nw_call([&] { return ORLO_VFS_lseek(fd, offset, whence); }, nw_negative));
}
int Libvfs_client::mkdir(char const *path, int mode) {
  return kept(nw_call([&] { return ORLO_VFS_mkdir(path, mode); }, nw_negative));
}
int Libvfs_client::ioctl(int fd, int request, void *arg) {
  return kept(nw_call([&] { return ORLO_VFS_ioctl(fd, request, arg); }, nw_negative));
}
int Libvfs_client::setprop(char const *name, char const *value) {
  return kept(nw_call([&] { return ORLO_VFS_setprop(name, value); }, nw_negative));
}
int Libvfs_client::error() { return error_; }

// A successful call stores 0, so the errno of an earlier failure does not linger.
int Libvfs_client::kept(Nw_outcome<int> const &o) {
  error_ = o.err;
  return o.value;
}

}  // namespace sst

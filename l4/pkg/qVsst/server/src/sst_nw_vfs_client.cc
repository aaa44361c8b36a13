#include "sst_nw_vfs_client.h"

#include <orlo_vfs.h>
#include <stddef.h>

namespace sst {

// The RPMB node's frame argument travels as the file client's {len, data}.
static_assert(sizeof(Nw_ioctl_buf) == sizeof(vfs_ioctl_arg) && offsetof(Nw_ioctl_buf, data) ==
              offsetof(vfs_ioctl_arg, data), "ioctl argument layout");

int Libvfs_client::open(char const *path, int flags, int mode) { return ORLO_VFS_open(path, flags, mode); }
int Libvfs_client::close(int fd) { return ORLO_VFS_close(fd); }
int Libvfs_client::read(int fd, void *buf, uint32_t len) { return ORLO_VFS_read(fd, buf, int(len)); }
int Libvfs_client::write(int fd, void const *buf, uint32_t len) { return ORLO_VFS_write(fd, buf, int(len)); }
int Libvfs_client::lseek(int fd, int32_t offset, int whence) { return ORLO_VFS_lseek(fd, offset, whence); }
int Libvfs_client::mkdir(char const *path, int mode) { return ORLO_VFS_mkdir(path, mode); }
int Libvfs_client::ioctl(int fd, int request, void *arg) { return ORLO_VFS_ioctl(fd, request, arg); }
int Libvfs_client::setprop(char const *name, char const *value) { return ORLO_VFS_setprop(name, value); }
int Libvfs_client::error() { return ORLO_VFS_errno(); }

}  // namespace sst

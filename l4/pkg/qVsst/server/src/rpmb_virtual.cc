// The virtual-RPMB file: block b at bytes 256 b to 256 b + 255, no MAC and
// no counter; it stands in for the RPMB on devices without one.
#include <cstring>

#include "rpmb_device.h"
#include "rpmb_log.h"

namespace sst {

char const kRpmbVirtualDir[] = "/data/vendor/vsk/system";
char const kRpmbVirtualFile[] = "/data/vendor/vsk/system/rpmb.txt";

namespace {

// Only the storage server's agent needs the file: no access for others.
constexpr int kFileMode = 0600;
constexpr int kDirMode = 0700;

// Closes the descriptor on every path.
struct Fd_guard {
  Nw_vfs &vfs;
  int fd;
  ~Fd_guard() { vfs.close(fd); }
};

}  // namespace

int Rpmb_device::open_virtual(int flags, int mode) {
  int fd = vfs_.open(kRpmbVirtualFile, flags, mode);
  if (fd >= 0 || fd == int(0x5EADBEEF)) return fd;
  RPMB_ERR("[rpmb-v]open virtual rpmb file failed,errno %#x.", vfs_.error());
  if (vfs_.mkdir(kRpmbVirtualDir, kDirMode) < 0 && vfs_.error() != NW_EEXIST) {
    RPMB_ERR("[rpmb-v]create virtual rpmb directory failed,errno %#x.", vfs_.error());
    return -1;
  }
  fd = vfs_.open(kRpmbVirtualFile, NW_O_RDWR | NW_O_CREAT | NW_O_EXCL | NW_O_DSYNC, kFileMode);
  if (fd < 0) {
    RPMB_ERR("[rpmb-v]create virtual rpmb file failed,errno %#x.", vfs_.error());
    return -1;
  }
  return fd;
}

int Rpmb_device::virtual_write(uint32_t block, uint32_t bytes, uint8_t const *data) {
  int fd = open_virtual(NW_O_RDWR | NW_O_DSYNC, 0);
  if (fd < 0) return -1;
  Fd_guard guard{vfs_, fd};
  int32_t at = int32_t(block * RPMB_BLOCK);
  int pos = vfs_.lseek(fd, at, 0);
  if (pos != at) {
    RPMB_ERR("[rpmb-v]find virtual rpmb coordinate failed,errno %#x.", vfs_.error());
    return pos < 0 ? pos : -1;
  }
  int r = vfs_.write(fd, data, bytes);
  if (r < 0 || uint32_t(r) != bytes) {
    RPMB_ERR("[rpmb-v]write virtual rpmb failed,errno %#x.", vfs_.error());
    return r < 0 ? r : -1;
  }
  return 0;
}

int Rpmb_device::virtual_read(uint32_t block, uint32_t bytes, uint8_t *out) {
  int fd = open_virtual(NW_O_RDWR | NW_O_DSYNC, 0);
  if (fd < 0) return -1;
  Fd_guard guard{vfs_, fd};
  int pos = vfs_.lseek(fd, int32_t(block * RPMB_BLOCK), 0);
  if (pos < 0) {
    RPMB_ERR("[rpmb-v]find virtual rpmb coordinate failed,errno %#x.", vfs_.error());
    return pos;
  }
  // Blocks past the file's end were never written: they read as zero.
  std::memset(out, 0, bytes);
  int r = vfs_.read(fd, out, bytes);
  if (r < 0) {
    RPMB_ERR("[rpmb-v]read virtual rpmb failed,errno %#x.", vfs_.error());
    return r;
  }
  return 0;
}

}  // namespace sst

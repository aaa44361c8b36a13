/*
 * Moves a block of bytes between a caller's buffer and the partition device whose path
 * ORLO_VFS_pronode supplies. Both transfer functions use open_at to find the path, open it and
 * seek, then make one transfer and close the descriptor. Nothing is kept between calls, so each
 * call looks the path up again.
 */
#include "sec_proinfo_util.h"

#include <fcntl.h>
#include <orlo_vfs.h>
#include <unistd.h>

#include <climits>

#include "sec_log.h"

namespace {

constexpr char kModule[] = "sec_proinfo_util";
constexpr int kPathBufferSize = 256;

// Opens the partition at offset; a descriptor or -1 (logged).
int open_at(int flags, uint32_t offset, char (&path)[kPathBufferSize + 1]) {
  const int n = ORLO_VFS_pronode(path);
  if (n <= 0) {
    SEC_LOG_ERR(kModule, "get proinfo path failed, path buffer length is %d", n);
    return -1;
  }
  // A result of exactly 256 still passes, because path has one more zeroed byte for a terminator.
  if (n > kPathBufferSize) {
    SEC_LOG_ERR(kModule, "If this error occurs, some memory must be overwritten, please check "
                         "PRONODE_PATH length, system error !!!");
    return -1;
  }
  const int fd = ORLO_VFS_open(path, flags, 0);
  if (fd < 0) {
    SEC_LOG_ERR(kModule, "open %s failed, result is %d", path, fd);
    return -1;
  }
  // A seek that does not land on the offset would move the wrong bytes.
  if (offset > INT_MAX || ORLO_VFS_lseek(fd, static_cast<int>(offset), SEEK_SET) !=
                              static_cast<int>(offset)) {
    // The caller only gets -1 from here, so the descriptor must be closed now or it would leak.
    SEC_LOG_ERR(kModule, "seek %s to 0x%x failed", path, offset);
    ORLO_VFS_close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int read_pronode_data(uint32_t offset, void *buf, uint32_t len) {
  if (!buf || len == 0) return -1;
  // The transfer calls take and return int, so a larger length could be neither passed nor
  // compared.
  if (len > INT_MAX) return -2;
  char path[kPathBufferSize + 1] = {};
  const int fd = open_at(O_RDONLY, offset, path);
  if (fd < 0) return -2;
  const int n = ORLO_VFS_read(fd, buf, static_cast<int>(len));
  ORLO_VFS_close(fd);
  if (n != static_cast<int>(len)) {
    SEC_LOG_ERR(kModule, "read file %s failed, result is %d", path, n);
    return -2;
  }
  return 0;
}

int write_pronode_data(uint32_t offset, const void *buf, uint32_t len) {
  if (!buf || len == 0) return -1;
  if (len > INT_MAX) return -2;
  char path[kPathBufferSize + 1] = {};
  const int fd = open_at(O_RDWR, offset, path);
  if (fd < 0) return -2;
  const int n = ORLO_VFS_write(fd, buf, static_cast<int>(len));
  ORLO_VFS_close(fd);
  // After -2 the partition may already hold part of the data, since nothing here undoes a short
  // write.
  if (n != static_cast<int>(len)) {
    SEC_LOG_ERR(kModule, "write file %s failed, result is %d", path, n);
    return -2;
  }
  return 0;
}

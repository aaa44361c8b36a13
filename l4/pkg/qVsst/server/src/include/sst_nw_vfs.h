// The normal-world file calls the storage server makes (the gate's file
// service through the file client). One interface, so the server does not
// depend on how the calls travel; the program binds the file client.
#pragma once

#include <stdint.h>

namespace sst {

enum : int {
  NW_O_RDWR = 2,
  NW_O_CREAT = 0x40,
  NW_O_EXCL = 0x80,
  NW_O_DSYNC = 0x1000,
  NW_EBADF = 9,
  NW_EEXIST = 17,
};

// Argument of the RPMB device's frame requests (5, 6, 9).
struct Nw_ioctl_buf {
  uint32_t len;
  uint8_t *data;
};

class Nw_vfs {
 public:
  virtual ~Nw_vfs() = default;
  // Each call returns what the file client returns: a descriptor, a count,
  // a position, 0, or -1 with error() set (Linux errno numbers).
  virtual int open(char const *path, int flags, int mode) = 0;
  virtual int close(int fd) = 0;
  virtual int read(int fd, void *buf, uint32_t len) = 0;
  virtual int write(int fd, void const *buf, uint32_t len) = 0;
  virtual int lseek(int fd, int32_t offset, int whence) = 0;
  virtual int mkdir(char const *path, int mode) = 0;
  virtual int ioctl(int fd, int request, void *arg) = 0;
  virtual int setprop(char const *name, char const *value) = 0;
  virtual int error() = 0;
};

// The key service's calls.
class Key_source {
 public:
  virtual ~Key_source() = default;
  // Type 1: the 32-byte RPMB authentication key. 0 on success.
  virtual int get_key(int type, uint8_t *out, uint32_t len) = 0;
  // A stable key for label; *len is the capacity in, the key's length out.
  virtual int derive_key(char const *label, uint32_t label_len, uint8_t *out, uint32_t *len) = 0;
};

}  // namespace sst

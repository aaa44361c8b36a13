// The core layer f_*: one call of lib_sst_client per operation, with the
// library's own checks of descriptors, paths and offsets in front.
#include "fs_vfs.h"

#include <errno.h>
#include <sst_client.h>
#include <string.h>

#include "vfs_log.h"

// Gives files and folders of the storage partition a descriptor-style interface: a call is checked
// here, its path loses any "/L2/" prefix, and the client library does the work. Nothing is kept in
// this layer, so positions, sizes and the last error are asked of that library. Failures set its
// error first and then return -1, which is why f_error should be read before another call can
// replace it. Composite operations such as f_eof, f_cut and f_exist are built from the single ones
// and inherit their descriptor checks.
#define ERR(fmt, ...) VFS_ERR("fs_vfs", fmt, ##__VA_ARGS__)

namespace {

// "/L2/x" names the same file as "x".
const char *strip_l2(const char *path) { return strncmp(path, "/L2/", 4) == 0 ? path + 4 : path; }

int bad_fd() {
  sst_l2_set_error(EBADF);
  return -1;
}

// Returns -1 so that callers can refuse in one statement; f_opendir drops that value because its
// own failure mark is 64 bits wide.
int bad_arg() {
  sst_l2_set_error(EINVAL);
  return -1;
}

}  // namespace

extern "C" {

int f_error(void) { return sst_l2_get_error(); }
int f_set_error(int err) { return sst_l2_set_error(err); }
void f_clearerr(void) { sst_l2_clr_error(); }

int f_open_with_mode(const char *path, int flags, int mode) {
  if (!path) {
    ERR("The path is NULL.");
    return bad_arg();
  }
  VFS_LOG(1, "f_open path: %s flags: %#x", path, flags);
  return sst_l2_fopen(strip_l2(path), flags, mode);
}

int f_open(const char *path, int flags) { return f_open_with_mode(path, flags, F_DEFAULT_PERMISSION); }

// The sign is tested before the cast because a count of -1 would otherwise become a request for
// 4294967295 bytes.
int f_read(int fd, void *buf, int count) {
  if (fd < 0) return bad_fd();
  if (count < 0) return bad_arg();
  return sst_l2_read(fd, buf, uint32_t(count));
}

int f_write(int fd, const void *buf, int count) {
  if (fd < 0) return bad_fd();
  if (count < 0) return bad_arg();
  return sst_l2_write(fd, buf, uint32_t(count));
}

int f_lseek(int fd, int offset, int whence) {
  if (fd < 0) return bad_fd();
  return sst_l2_lseek(fd, offset, whence);
}

int f_tell(int fd) {
  if (fd < 0) return bad_fd();
  return sst_l2_tell(fd);
}

int f_close(int fd) {
  if (fd < 0) return bad_fd();
  return sst_l2_close(fd);
}

int f_size(int fd) {
  if (fd < 0) return bad_fd();
  return sst_l2_size(fd);
}

// Needs two requests, position then size, and gives up with -1 if either fails. With 100 bytes,
// position 99 gives 0 and 100 gives 1; an empty file is at its end at once.
int f_eof(int fd) {
  int pos = f_tell(fd);
  if (pos < 0) return -1;
  int size = f_size(fd);
  if (size < 0) return -1;
  return pos >= size ? 1 : 0;
}

int f_rename(const char *old_path, const char *new_path) {
  if (!old_path) {
    ERR("old path is NULL.");
    return bad_arg();
  }
  if (!new_path) {
    ERR("new path is NULL.");
    return bad_arg();
  }
  // Identical strings send no request and return 0 although the error is set to EINVAL, so judge
  // the outcome by the result, not by f_error.
  if (strcmp(old_path, new_path) == 0) {
    sst_l2_set_error(EINVAL);
    VFS_LOG(4, "New path is same to old path.");
    return 0;
  }
  return sst_l2_rename(strip_l2(old_path), strip_l2(new_path));
}

int f_copy(const char *src, const char *dst) {
  if (!src || !dst) {
    ERR("The path is NULL.");
    return bad_arg();
  }
  if (strcmp(src, dst) == 0) {
    sst_l2_set_error(EINVAL);
    VFS_LOG(4, "New path is same to old path.");
    return 0;
  }
  return sst_l2_copy(strip_l2(src), strip_l2(dst));
}

int f_unlink(const char *path) {
  if (!path) {
    ERR("The path is NULL.");
    return bad_arg();
  }
  if (path[0] == '\0') {
    ERR("The path length is ZERO.");
    return bad_arg();
  }
  return sst_l2_unlink(strip_l2(path));
}

int f_truncate(int fd, int length) {
  if (fd < 0) return bad_fd();
  return sst_l2_truncate(fd, uint32_t(length));
}

// Probes by opening read-only. The error is cleared first so that a zero afterwards can only mean
// that the open recorded none; a stale ENOENT would otherwise pass for an answer.
int f_exist(const char *path) {
  if (!path) {
    ERR("The path is NULL.");
    return bad_arg();
  }
  int before = sst_l2_get_error();
  sst_l2_clr_error();
  int fd = f_open(path, F_O_RDONLY);
  if (fd >= 0) {
    f_close(fd);
    // Restored after the close, so that a successful probe leaves the caller's earlier error in
    // place whatever the close recorded.
    sst_l2_set_error(before);
    return 1;
  }
  int err = sst_l2_get_error();
  if (err == ENOENT) return 0;
  // No answer from the normal world (a busy or missing partition) leaves
  // no errno behind: say so rather than "missing".
  if (err == 0) sst_l2_set_error(EIO);
  return -1;
}

int f_mkdir(const char *path, int mode) {
  if (!path) {
    ERR("The path is NULL.");
    return bad_arg();
  }
  return sst_l2_mkdir(strip_l2(path), mode);
}

int f_rmdir(const char *path) {
  if (!path) {
    ERR("The path is NULL.");
    return bad_arg();
  }
  return sst_l2_rmdir(strip_l2(path));
}

int f_move(int fd, int offset) {
  if (offset < 0) {
    ERR("Offset can not be NEGATIVE.");
    return bad_arg();
  }
  // Whence 0 counts from the start of the file, so offset is an absolute position.
  return f_lseek(fd, offset, 0);
}

// Drops everything from the current position on: at position 10 of a 25-byte file, 10 bytes
// remain.
int f_cut(int fd) {
  int pos = f_tell(fd);
  if (pos < 0) return -1;
  return f_truncate(fd, pos) == 0 ? 0 : -1;
}

int f_is_append(int fd) {
  if (fd < 0) return bad_fd();
  int flags = sst_l2_getflag(fd);
  if (flags < 0) return -1;
  // Reduces the flag bit to 1 or 0: flags 0x401 give 1, flags 0x2 give 0.
  return (flags & F_O_APPEND) ? 1 : 0;
}

int f_stat(const char *, void *) {
  ERR("f_stat is NOT implemented.");
  return -1;
}

uint64_t f_opendir(const char *path) {
  if (!path) {
    ERR("The path is NULL.");
    bad_arg();
    return uint64_t(-1);
  }
  return sst_l2_opendir(strip_l2(path));
}

int f_readdir(uint32_t handle_lo, uint32_t handle_hi, uint32_t count, void *buf) {
  return sst_l2_readdir(handle_lo, handle_hi, count, buf);
}

int f_closedir(uint32_t handle_lo, uint32_t handle_hi) { return sst_l2_closedir(handle_lo, handle_hi); }

int f_get_proinfo_path(char *buf) { return sst_l2_get_proinfo_path(buf); }

}  // extern "C"

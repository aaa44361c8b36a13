/* Files and directories of the normal world's file system for TEE tasks
 * (libvfs). Each call is one or more requests carried out by the normal
 * world's agent in its file page, which every task maps once and all tasks
 * use in turn under the semaphore "TZ_vfs". Results follow POSIX: -1 on
 * failure, with the normal world's errno (Linux numbering) kept for
 * ORLO_VFS_errno when the normal world refused. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Argument of ORLO_VFS_ioctl for every request but 7, 8 and 117 (a u32
 * that receives the answer word) and 80 (a 16-byte record whose answer
 * replaces it whole, beginning with these two fields). */
struct vfs_ioctl_arg {
  uint32_t len;
  void *data;
};

enum {
  /* ORLO_VFS_pronode's path length (no NUL is written). */
  ORLO_VFS_PRONODE_LEN = 46,
  /* ORLO_VFS_getprop's buffer must hold this many bytes. */
  ORLO_VFS_PROP_VALUE_MAX = 92,
};

int ORLO_VFS_open(const char *path, int flags, int mode);
/* Reads or writes up to 512000 bytes a request until len is reached or a
 * request moves less; the total, 0 for len <= 0 or when the page or lock is
 * missing. A request that fails ends the transfer: the total moved before
 * it (a short count), or -1 (or the call's negative result) when it was
 * the first. */
int ORLO_VFS_read(int fd, void *buf, int len);
int ORLO_VFS_write(int fd, const void *buf, int len);
int ORLO_VFS_ioctl(int fd, int cmd, void *arg);
/* Drops the descriptor's record whatever the normal world answers. */
int ORLO_VFS_close(int fd);
int ORLO_VFS_ftruncate(int fd, int length);
int ORLO_VFS_unlink(const char *path);
int ORLO_VFS_lseek(int fd, int offset, int whence);
int ORLO_VFS_tell(int fd);
/* The file's size; the offset is where it was. */
int ORLO_VFS_size(int fd);
int ORLO_VFS_rename(const char *oldpath, const char *newpath);
int ORLO_VFS_copy(const char *from, const char *to);
int ORLO_VFS_mkdir(const char *path, int mode);
int ORLO_VFS_rmdir(const char *path);
/* A handle, 0 when the normal world refused or the page or lock is
 * missing, a negative value when the request could not be sent. */
int64_t ORLO_VFS_opendir(const char *path);
/* Copies the n entries of 280 bytes the normal world answers (n <= count)
 * to out and returns n; -2 when n x 280 exceeds 512000, -1 otherwise. */
int ORLO_VFS_readdir(int64_t handle, int count, void *out);
int ORLO_VFS_closedir(int64_t handle);
int ORLO_VFS_setprop(const char *name, const char *value);
/* The value's length n, its n bytes copied to out (no NUL added). */
int ORLO_VFS_getprop(const char *name, void *out);
/* Writes "/dev/block/platform/bootdevice/by-name/proinfo" without a NUL
 * and returns 46; sends nothing. */
int ORLO_VFS_pronode(char *buf);
/* The last errno the normal world gave for fd, 0 when none (or no record). */
int ORLO_VFS_ferror(int fd);
/* The last errno the normal world gave this task; -1 without the lock. */
int ORLO_VFS_errno(void);
/* The flags fd was opened with, 0 when unknown. */
int ORLO_VFS_get_flags(int fd);

/* For a crash handler: the calling thread faulted and never resumes. A
 * "TZ_vfs" lock it held is given back (its operation will not end), and
 * from now on every wait of this task for the lock or for the normal world
 * is bounded (about 1 s and 5 s), so the task never holds or waits for the
 * TEE-wide lock for ever. */
void ORLO_VFS_crash_mode(void);

#ifdef __cplusplus
}
#endif
